#pragma once
// DetailEntry: one entry row that arrives together with a DetailRecord, filled by the row mapping
// (RecordMapper::detail_entry). timeNN are decoded microsecond counts held as plain integers (0
// when the device sent no time).
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "timing/model/record_value.h"

namespace pacenet::timing {

struct DetailEntry {
  std::int64_t time01 = 0;
  std::int64_t created_at = 0;
  RecordValue value01;
  RecordValue link_tag;
  std::int32_t number01 = 0;
  RecordValue value02;
  std::int64_t row_key = 0;
  std::int64_t key02 = 0;
  std::int32_t number02 = 0;
  std::int64_t time02 = 0;
  std::int32_t number03 = 0;
  std::int32_t number04 = 0;
  std::int64_t time03 = 0;

  friend bool operator==(const DetailEntry&, const DetailEntry&) = default;
};

void to_json(nlohmann::json& out, const DetailEntry& record);
void from_json(const nlohmann::json& in, DetailEntry& record);

}  // namespace pacenet::timing
