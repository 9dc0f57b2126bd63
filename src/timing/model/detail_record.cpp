#include "timing/model/detail_record.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("text01", &DetailRecord::text01), field("text02", &DetailRecord::text02),
    field("text03", &DetailRecord::text03), field("text04", &DetailRecord::text04),
    field("text05", &DetailRecord::text05), field("text06", &DetailRecord::text06),
    field("text07", &DetailRecord::text07), field("text08", &DetailRecord::text08),
    field("text09", &DetailRecord::text09), field("text10", &DetailRecord::text10),
    field("text11", &DetailRecord::text11), field("text12", &DetailRecord::text12),
    field("text13", &DetailRecord::text13), field("text14", &DetailRecord::text14),
    field("createdAt", &DetailRecord::created_at), field("text15", &DetailRecord::text15),
    field("text16", &DetailRecord::text16), field("text17", &DetailRecord::text17),
    field("text18", &DetailRecord::text18), field("linkTag", &DetailRecord::link_tag),
    field("text19", &DetailRecord::text19), field("number01", &DetailRecord::number01),
    field("text20", &DetailRecord::text20), field("text21", &DetailRecord::text21),
    field("rowKey", &DetailRecord::row_key), field("value01", &DetailRecord::value01),
    field("value02", &DetailRecord::value02), field("value03", &DetailRecord::value03),
    field("time01", &DetailRecord::time01), field("number02", &DetailRecord::number02),
    field("value04", &DetailRecord::value04), field("number03", &DetailRecord::number03),
    field("number04", &DetailRecord::number04), field("time02", &DetailRecord::time02),
    field("number05", &DetailRecord::number05), field("time03", &DetailRecord::time03));

}  // namespace

void to_json(nlohmann::json& out, const DetailRecord& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, DetailRecord& record) {
  json_fields::read_object(in, record, kFields, "DetailRecord");
}

}  // namespace pacenet::timing
