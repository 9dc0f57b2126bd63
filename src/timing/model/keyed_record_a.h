#pragma once
// KeyedRecordA: a small keyed record filled by the row mapping (RecordMapper::keyed_record_a).
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "timing/model/record_kind_c.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct KeyedRecordA {
  RecordValue value01;
  RecordValue value02;
  RecordKindC kind = RecordKindC::kC0;
  std::int64_t created_at = 0;
  RecordValue link_tag;
  std::int64_t row_key = 0;

  friend bool operator==(const KeyedRecordA&, const KeyedRecordA&) = default;
};

void to_json(nlohmann::json& out, const KeyedRecordA& record);
void from_json(const nlohmann::json& in, KeyedRecordA& record);

}  // namespace pacenet::timing
