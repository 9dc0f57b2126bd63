#include "timing/model/keyed_record_b.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("createdAt", &KeyedRecordB::created_at), field("value01", &KeyedRecordB::value01),
    field("value02", &KeyedRecordB::value02), field("value03", &KeyedRecordB::value03),
    field("linkTag", &KeyedRecordB::link_tag), field("value05", &KeyedRecordB::value05),
    field("value06", &KeyedRecordB::value06), field("value07", &KeyedRecordB::value07),
    field("value08", &KeyedRecordB::value08));

}  // namespace

void to_json(nlohmann::json& out, const KeyedRecordB& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, KeyedRecordB& record) {
  json_fields::read_object(in, record, kFields, "KeyedRecordB");
}

}  // namespace pacenet::timing
