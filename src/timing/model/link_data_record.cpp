#include "timing/model/link_data_record.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("createdAt", &LinkDataRecord::created_at), field("value01", &LinkDataRecord::value01),
    field("linkTag", &LinkDataRecord::link_tag), field("text01", &LinkDataRecord::text01),
    field("value02", &LinkDataRecord::value02));

}  // namespace

void to_json(nlohmann::json& out, const LinkDataRecord& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, LinkDataRecord& record) {
  json_fields::read_object(in, record, kFields, "LinkDataRecord");
}

}  // namespace pacenet::timing
