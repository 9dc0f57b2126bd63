#pragma once
// FrameRecordC: a record that a frame parser fills from a frame payload. items is never absent: a
// new record holds an empty list.
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "timing/model/record_constants.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct FrameRecordC {
  std::int64_t created_at = 0;
  RecordValue link_tag;
  std::string text01{kDefaultText};
  RecordValue value01;
  std::optional<std::int64_t> value02;
  RecordValueList items;
  std::string text02{kDefaultText};

  friend bool operator==(const FrameRecordC&, const FrameRecordC&) = default;
};

void to_json(nlohmann::json& out, const FrameRecordC& record);
void from_json(const nlohmann::json& in, FrameRecordC& record);

}  // namespace pacenet::timing
