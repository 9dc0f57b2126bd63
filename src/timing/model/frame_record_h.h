#pragma once
// FrameRecordH: a record that a frame parser fills from a frame payload.
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "timing/model/record_constants.h"
#include "timing/model/record_kind_e.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct FrameRecordH {
  std::string text01{kDefaultText};
  std::int64_t created_at = 0;
  RecordValue link_tag;
  RecordValue value01;
  std::string text02{kDefaultText};
  RecordKindE kind = RecordKindE::kE0;
  std::int64_t row_key = 0;

  friend bool operator==(const FrameRecordH&, const FrameRecordH&) = default;
};

void to_json(nlohmann::json& out, const FrameRecordH& record);
void from_json(const nlohmann::json& in, FrameRecordH& record);

}  // namespace pacenet::timing
