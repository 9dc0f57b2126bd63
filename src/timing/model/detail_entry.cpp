#include "timing/model/detail_entry.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("time01", &DetailEntry::time01), field("createdAt", &DetailEntry::created_at),
    field("value01", &DetailEntry::value01), field("linkTag", &DetailEntry::link_tag),
    field("number01", &DetailEntry::number01), field("value02", &DetailEntry::value02),
    field("rowKey", &DetailEntry::row_key), field("key02", &DetailEntry::key02),
    field("number02", &DetailEntry::number02), field("time02", &DetailEntry::time02),
    field("number03", &DetailEntry::number03), field("number04", &DetailEntry::number04),
    field("time03", &DetailEntry::time03));

}  // namespace

void to_json(nlohmann::json& out, const DetailEntry& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, DetailEntry& record) {
  json_fields::read_object(in, record, kFields, "DetailEntry");
}

}  // namespace pacenet::timing
