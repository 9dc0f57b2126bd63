#pragma once
// FrameRecordD: a record that a frame parser fills from a frame payload.
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "timing/record_kind_d.h"
#include "timing/record_value.h"

namespace pacenet::timing {

struct FrameRecordD {
  RecordValue value01;
  std::int64_t created_at = 0;
  RecordValue value02;
  RecordValue value03;
  std::int32_t number01 = 0;
  std::int32_t number02 = 0;
  RecordValue link_tag;
  RecordValue value04;
  std::int32_t number03 = 0;
  std::int32_t number04 = 0;
  std::int16_t short01 = 0;
  std::int64_t key01 = 0;
  std::int64_t key02 = 0;
  RecordValue value05;
  RecordKindD kind = RecordKindD::kD0;
  std::int32_t number05 = 0;
  RecordValue value06;
  RecordValue value07;
  std::int32_t number06 = 0;
  std::int32_t number07 = 0;
  RecordValue value08;
  std::int32_t number08 = 0;
  RecordValue value09;

  friend bool operator==(const FrameRecordD&, const FrameRecordD&) = default;
};

void to_json(nlohmann::json& out, const FrameRecordD& record);
void from_json(const nlohmann::json& in, FrameRecordD& record);

}  // namespace pacenet::timing
