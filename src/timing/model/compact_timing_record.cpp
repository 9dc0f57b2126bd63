#include "timing/model/compact_timing_record.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("text01", &CompactTimingRecord::text01), field("text02", &CompactTimingRecord::text02),
    field("text03", &CompactTimingRecord::text03), field("text04", &CompactTimingRecord::text04),
    field("text05", &CompactTimingRecord::text05), field("text06", &CompactTimingRecord::text06),
    field("text07", &CompactTimingRecord::text07), field("text08", &CompactTimingRecord::text08),
    field("text09", &CompactTimingRecord::text09), field("text10", &CompactTimingRecord::text10),
    field("text11", &CompactTimingRecord::text11), field("text12", &CompactTimingRecord::text12),
    field("text13", &CompactTimingRecord::text13), field("text14", &CompactTimingRecord::text14),
    field("createdAt", &CompactTimingRecord::created_at),
    field("text15", &CompactTimingRecord::text15), field("text16", &CompactTimingRecord::text16),
    field("text17", &CompactTimingRecord::text17), field("text18", &CompactTimingRecord::text18),
    field("linkTag", &CompactTimingRecord::link_tag),
    field("number01", &CompactTimingRecord::number01),
    field("text19", &CompactTimingRecord::text19),
    field("decimal01", &CompactTimingRecord::decimal01),
    field("time01", &CompactTimingRecord::time01),
    field("rowNumber", &CompactTimingRecord::row_number),
    field("time02", &CompactTimingRecord::time02), field("text20", &CompactTimingRecord::text20),
    field("text21", &CompactTimingRecord::text21), field("rowKey", &CompactTimingRecord::row_key),
    field("decimal02", &CompactTimingRecord::decimal02),
    field("number02", &CompactTimingRecord::number02),
    field("number03", &CompactTimingRecord::number03),
    field("text22", &CompactTimingRecord::text22), field("text23", &CompactTimingRecord::text23),
    field("time03", &CompactTimingRecord::time03), field("flag1", &CompactTimingRecord::flag1));

}  // namespace

void to_json(nlohmann::json& out, const CompactTimingRecord& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, CompactTimingRecord& record) {
  json_fields::read_object(in, record, kFields, "CompactTimingRecord");
}

}  // namespace pacenet::timing
