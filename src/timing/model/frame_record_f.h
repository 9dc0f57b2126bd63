#pragma once
// FrameRecordF: a record that a frame parser fills from a frame payload. The two numbers start at
// -1; kind is a link kind. It has no creation time among its properties.
//
// to_json/from_json carry every property under its camelCase name (json_fields.h has the forms and
// the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "timing/model/link_kind.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct FrameRecordF {
  RecordValue value01;
  RecordValue link_tag;
  RecordValue value02;
  RecordValue value03;
  RecordValue value04;
  std::int32_t number01 = -1;
  LinkKind kind = LinkKind::kFirstKind;
  std::int32_t number02 = -1;
  bool flag1 = false;
  bool flag2 = false;

  friend bool operator==(const FrameRecordF&, const FrameRecordF&) = default;
};

void to_json(nlohmann::json& out, const FrameRecordF& record);
void from_json(const nlohmann::json& in, FrameRecordF& record);

}  // namespace pacenet::timing
