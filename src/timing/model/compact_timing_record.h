#pragma once
// CompactTimingRecord: one row of a shorter table of the timing system, 36 properties in the
// timing system's order, filled by the row mapping (RecordMapper::compact_timing_record) with the
// same readings as TimingRecord. text21 and text22 have no default of their own (none until
// mapped; the mapping gives them kDefaultText when the device sent none).
//
// created_at is set by whoever makes the record (see record_constants.h). to_json/from_json
// carry every property under its camelCase name (json_fields.h has the forms and the errors).
//
// Thread-safety: none; a record is filled by one thread and then only read.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "timing/model/decimal.h"
#include "timing/model/record_constants.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct CompactTimingRecord {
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
  std::optional<std::int32_t> number01;
  std::string text19{kDefaultText};
  std::optional<Decimal> decimal01;
  std::optional<std::int64_t> time01;
  std::int32_t row_number = 0;
  std::optional<std::int64_t> time02;
  std::string text20{kDefaultText};
  std::optional<std::string> text21;
  std::int64_t row_key = 0;
  std::optional<Decimal> decimal02;
  std::optional<std::int32_t> number02;
  std::optional<std::int32_t> number03;
  std::optional<std::string> text22;
  std::string text23{kDefaultText};
  std::optional<std::int64_t> time03;
  bool flag1 = false;

  friend bool operator==(const CompactTimingRecord&, const CompactTimingRecord&) = default;
};

void to_json(nlohmann::json& out, const CompactTimingRecord& record);
void from_json(const nlohmann::json& in, CompactTimingRecord& record);

}  // namespace pacenet::timing
