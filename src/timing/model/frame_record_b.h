#pragma once
// FrameRecordB: a record that a frame parser fills from a frame payload. items is never absent: a
// new record holds an empty list.
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "timing/model/record_constants.h"
#include "timing/model/record_kind_a.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct FrameRecordB {
  RecordValue value01;
  std::int64_t created_at = 0;
  std::string text01{kDefaultText};
  RecordValue value02;
  RecordKindA kind = RecordKindA::kA0;
  std::int32_t number01 = 0;
  std::string text02{kDefaultText};
  std::string text03{kDefaultText};
  std::string text04{kDefaultText};
  std::string text05{kDefaultText};
  RecordValueList items;
  RecordValue link_tag;
  std::string text06{kDefaultText};
  RecordValue value03;
  RecordValue value04;

  friend bool operator==(const FrameRecordB&, const FrameRecordB&) = default;
};

void to_json(nlohmann::json& out, const FrameRecordB& record);
void from_json(const nlohmann::json& in, FrameRecordB& record);

}  // namespace pacenet::timing
