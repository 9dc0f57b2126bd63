#include "timing/model/frame_record_a.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("value01", &FrameRecordA::value01), field("createdAt", &FrameRecordA::created_at),
    field("value02", &FrameRecordA::value02), field("value03", &FrameRecordA::value03),
    field("value04", &FrameRecordA::value04), field("linkTag", &FrameRecordA::link_tag),
    field("text01", &FrameRecordA::text01), field("value05", &FrameRecordA::value05),
    field("items", &FrameRecordA::items));

}  // namespace

void to_json(nlohmann::json& out, const FrameRecordA& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, FrameRecordA& record) {
  json_fields::read_object(in, record, kFields, "FrameRecordA");
}

}  // namespace pacenet::timing
