#pragma once
// FrameRecordE: a keyed table that a frame parser fills from a frame payload. entries is never
// absent: a new record holds an empty table.
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "timing/model/record_value.h"

namespace pacenet::timing {

struct FrameRecordE {
  RecordValueMap entries;
  std::int64_t created_at = 0;
  RecordValue link_tag;

  friend bool operator==(const FrameRecordE&, const FrameRecordE&) = default;
};

void to_json(nlohmann::json& out, const FrameRecordE& record);
void from_json(const nlohmann::json& in, FrameRecordE& record);

}  // namespace pacenet::timing
