#pragma once
// StampedRecord: a small record stamped with its creation time. The row mapping fills it from a
// decoded row (RecordMapper::stamped_record); the link-data coordinator also makes one from the
// fields of a record event (RecordMapper::stamped_record_from_event).
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "timing/model/record_kind_b.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct StampedRecord {
  std::int64_t created_at = 0;
  RecordValue value01;
  RecordValue value02;
  RecordKindB kind = RecordKindB::kB0;
  RecordValue link_tag;
  RecordValue value03;
  std::int64_t row_key = 0;
  RecordValue value04;
  RecordValue value05;

  friend bool operator==(const StampedRecord&, const StampedRecord&) = default;
};

void to_json(nlohmann::json& out, const StampedRecord& record);
void from_json(const nlohmann::json& in, StampedRecord& record);

}  // namespace pacenet::timing
