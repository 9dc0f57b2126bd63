#include "timing/model/stamped_record.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("createdAt", &StampedRecord::created_at), field("value01", &StampedRecord::value01),
    field("value02", &StampedRecord::value02), field("kind", &StampedRecord::kind),
    field("linkTag", &StampedRecord::link_tag), field("value03", &StampedRecord::value03),
    field("rowKey", &StampedRecord::row_key), field("value04", &StampedRecord::value04),
    field("value05", &StampedRecord::value05));

}  // namespace

void to_json(nlohmann::json& out, const StampedRecord& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, StampedRecord& record) {
  json_fields::read_object(in, record, kFields, "StampedRecord");
}

}  // namespace pacenet::timing
