#pragma once
// TimingRecord: one row of the largest table the timing system sends, as the relay keeps it: 94
// properties in the timing system's order. The row mapping (RecordMapper::timing_record) fills it
// from a decoded row; the cloud side, the console and the web interface read it.
//
// The property names are positional (the timing system does not say what each column means);
// their kinds are what counts: textNN and groupNText are texts that hold kDefaultText when the
// device sent none; timeNN and groupNTime are decoded microsecond counts, none for "no time";
// dateNN are date-times in UTC milliseconds; decimalNN are exact decimals; numberNN and the group
// numbers are 32-bit integers that the mapping always sets (none only before mapping). status is
// derived from statusCode by the mapping. linkTag and flag4 are carried but set by no part of the
// timing side.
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
#include "timing/model/record_status.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

struct TimingRecord {
  std::optional<Decimal> decimal01;
  std::optional<std::int64_t> time01;
  std::optional<std::int32_t> number01;
  std::optional<std::int32_t> number02;
  std::optional<Decimal> decimal02;
  std::optional<Decimal> decimal03;
  std::optional<std::int64_t> time02;
  std::optional<std::int64_t> time03;
  std::optional<std::int64_t> date01;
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
  std::int32_t row_number = 0;
  std::int64_t created_at = 0;
  std::string text15{kDefaultText};
  std::optional<std::int32_t> group1_number_a;
  std::optional<std::int64_t> group1_time;
  std::string group1_text{kDefaultText};
  std::optional<std::int32_t> group1_number_b;
  std::optional<std::int32_t> group2_number_a;
  std::optional<std::int64_t> group2_time;
  std::string group2_text{kDefaultText};
  std::optional<std::int32_t> group2_number_b;
  std::optional<std::int32_t> group3_number_a;
  std::optional<std::int64_t> group3_time;
  std::string group3_text{kDefaultText};
  std::optional<std::int32_t> group3_number_b;
  std::optional<std::int32_t> group4_number_a;
  std::optional<std::int64_t> group4_time;
  std::string group4_text{kDefaultText};
  std::optional<std::int32_t> group4_number_b;
  std::optional<std::int32_t> group5_number_a;
  std::optional<std::int64_t> group5_time;
  std::string group5_text{kDefaultText};
  std::optional<std::int32_t> group5_number_b;
  std::optional<std::int32_t> group6_number_a;
  std::optional<std::int64_t> group6_time;
  std::string group6_text{kDefaultText};
  std::optional<std::int32_t> group6_number_b;
  std::string text16{kDefaultText};
  std::optional<std::int64_t> time04;
  std::string text17{kDefaultText};
  std::string text18{kDefaultText};
  std::string text19{kDefaultText};
  RecordValue link_tag;
  std::optional<std::int32_t> number03;
  std::optional<std::int32_t> number04;
  std::optional<std::int32_t> number05;
  std::string text20{kDefaultText};
  std::optional<std::int64_t> date02;
  std::string text21{kDefaultText};
  std::optional<std::int32_t> number06;
  std::optional<Decimal> decimal04;
  std::optional<std::int64_t> time05;
  std::optional<std::int64_t> time06;
  std::optional<std::int64_t> time07;
  std::optional<std::int64_t> time08;
  std::optional<std::int32_t> status_code;
  RecordStatus status = RecordStatus::kUnknown;
  std::optional<std::int64_t> time09;
  std::string text22{kDefaultText};
  std::string text23{kDefaultText};
  std::optional<std::int32_t> number07;
  std::int64_t row_key = 0;
  std::optional<std::int64_t> time10;
  std::optional<std::int64_t> time11;
  std::optional<Decimal> decimal05;
  std::optional<std::int32_t> number08;
  std::optional<std::int32_t> number09;
  std::optional<std::int32_t> number10;
  std::optional<std::int32_t> number11;
  std::optional<std::string> text24;
  std::string text25{kDefaultText};
  std::optional<std::int64_t> time12;
  std::optional<std::int64_t> date03;
  std::optional<Decimal> decimal06;
  std::optional<std::int64_t> time13;
  std::optional<std::int64_t> time14;
  bool flag1 = false;
  bool flag2 = false;
  bool flag3 = false;
  bool flag4 = false;
  bool flag5 = false;

  friend bool operator==(const TimingRecord&, const TimingRecord&) = default;
};

// Orders TimingRecords by creation time, earliest first.
struct TimingRecordDateOrder {
  bool operator()(const TimingRecord& a, const TimingRecord& b) const {
    return a.created_at < b.created_at;
  }
};

// Orders TimingRecords by row number, smallest first.
struct TimingRecordRowOrder {
  bool operator()(const TimingRecord& a, const TimingRecord& b) const {
    return a.row_number < b.row_number;
  }
};

void to_json(nlohmann::json& out, const TimingRecord& record);
void from_json(const nlohmann::json& in, TimingRecord& record);

}  // namespace pacenet::timing
