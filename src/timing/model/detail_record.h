#pragma once
// DetailRecord: a detail row of the timing system, filled by the row mapping
// (RecordMapper::detail_record); its DetailEntry rows arrive with it and are mapped one by one
// (RecordMapper::detail_entry) into the list of the query result that carries both. timeNN are
// decoded microsecond counts held as plain integers (0 when the device sent no time).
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

struct DetailRecord {
  std::string text01{kDefaultText};
  std::string text02{kDefaultText};
  std::string text03{kDefaultText};
  std::string text04{kDefaultText};
  std::string text05{kDefaultText};
  std::string text06{kDefaultText};
  std::string text07{kDefaultText};
  std::string text08{kDefaultText};
  std::string text09{kDefaultText};
  std::string text10{kDefaultText};
  std::string text11{kDefaultText};
  std::string text12{kDefaultText};
  std::string text13{kDefaultText};
  std::string text14{kDefaultText};
  std::int64_t created_at = 0;
  std::string text15{kDefaultText};
  std::string text16{kDefaultText};
  std::string text17{kDefaultText};
  std::string text18{kDefaultText};
  RecordValue link_tag;
  std::string text19{kDefaultText};
  std::int32_t number01 = 0;
  std::string text20{kDefaultText};
  std::string text21{kDefaultText};
  std::int64_t row_key = 0;
  RecordValue value01;
  RecordValue value02;
  RecordValue value03;
  std::int64_t time01 = 0;
  std::int32_t number02 = 0;
  RecordValue value04;
  std::int32_t number03 = 0;
  std::int32_t number04 = 0;
  std::int64_t time02 = 0;
  std::int32_t number05 = 0;
  std::int64_t time03 = 0;

  friend bool operator==(const DetailRecord&, const DetailRecord&) = default;
};

void to_json(nlohmann::json& out, const DetailRecord& record);
void from_json(const nlohmann::json& in, DetailRecord& record);

}  // namespace pacenet::timing
