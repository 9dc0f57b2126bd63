#pragma once
// LinkDataRecord: a small record that the row mapping (RecordMapper::link_data_record) and the
// frame parsers fill; the link-data coordinator passes it on.
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "timing/model/record_constants.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct LinkDataRecord {
  std::int64_t created_at = 0;
  RecordValue value01;
  RecordValue link_tag;
  std::string text01{kDefaultText};
  RecordValue value02;

  friend bool operator==(const LinkDataRecord&, const LinkDataRecord&) = default;
};

void to_json(nlohmann::json& out, const LinkDataRecord& record);
void from_json(const nlohmann::json& in, LinkDataRecord& record);

}  // namespace pacenet::timing
