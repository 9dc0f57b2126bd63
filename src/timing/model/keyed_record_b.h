#pragma once
// KeyedRecordB: a record of eight values filled by the row mapping (RecordMapper::keyed_record_b).
// The fourth of the eight values is linkTag, as in the other classes, so value04 does not exist.
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "timing/model/record_value.h"

namespace pacenet::timing {

struct KeyedRecordB {
  std::int64_t created_at = 0;
  RecordValue value01;
  RecordValue value02;
  RecordValue value03;
  RecordValue link_tag;
  RecordValue value05;
  RecordValue value06;
  RecordValue value07;
  RecordValue value08;

  friend bool operator==(const KeyedRecordB&, const KeyedRecordB&) = default;
};

void to_json(nlohmann::json& out, const KeyedRecordB& record);
void from_json(const nlohmann::json& in, KeyedRecordB& record);

}  // namespace pacenet::timing
