#pragma once
// FrameRecordG: a record that a frame parser fills from a frame payload. time01 is a decoded
// microsecond count; time01_millis() gives it in milliseconds.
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

struct FrameRecordG {
  RecordValue value01;
  std::optional<std::int64_t> time01;
  RecordValue value02;
  RecordValue value03;
  std::int64_t created_at = 0;
  RecordValue value04;
  RecordValue link_tag;
  RecordValue value05;
  std::string text01{kDefaultText};
  RecordValue value06;
  std::int32_t number01 = 0;
  std::string text02{kDefaultText};
  bool flag1 = false;

  // time01 in milliseconds, truncated toward zero (1'999 us gives 1, -1'999 us gives -1); none
  // when time01 is none. JSON carries it as "time01Millis" (written, ignored when read).
  std::optional<std::int64_t> time01_millis() const {
    if (!time01) return std::nullopt;
    return *time01 / 1'000;
  }

  friend bool operator==(const FrameRecordG&, const FrameRecordG&) = default;
};

void to_json(nlohmann::json& out, const FrameRecordG& record);
void from_json(const nlohmann::json& in, FrameRecordG& record);

}  // namespace pacenet::timing
