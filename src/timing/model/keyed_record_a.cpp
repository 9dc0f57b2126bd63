#include "timing/model/keyed_record_a.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("value01", &KeyedRecordA::value01), field("value02", &KeyedRecordA::value02),
    field("kind", &KeyedRecordA::kind), field("createdAt", &KeyedRecordA::created_at),
    field("linkTag", &KeyedRecordA::link_tag), field("rowKey", &KeyedRecordA::row_key));

}  // namespace

void to_json(nlohmann::json& out, const KeyedRecordA& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, KeyedRecordA& record) {
  json_fields::read_object(in, record, kFields, "KeyedRecordA");
}

}  // namespace pacenet::timing
