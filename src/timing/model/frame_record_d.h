#pragma once
// FrameRecordD: one timing record of a record frame, filled from the frame's entry by
// RecordMapper::frame_record_d (which says which entry field lands in which property): value02
// holds the entry's status code, status() the status constant it stands for; short01 holds the
// entry's flags word and kind the kind it stands for; value06 holds the channel code.
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "timing/model/record_kind_d.h"
#include "timing/model/record_kind_f.h"
#include "timing/model/record_value.h"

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

  // The status constant that the status code in value02 stands for: code 1 the second constant,
  // code 4 the third, any other code (or none) the first.
  RecordKindF status() const;

  friend bool operator==(const FrameRecordD&, const FrameRecordD&) = default;
};

void to_json(nlohmann::json& out, const FrameRecordD& record);
void from_json(const nlohmann::json& in, FrameRecordD& record);

}  // namespace pacenet::timing
