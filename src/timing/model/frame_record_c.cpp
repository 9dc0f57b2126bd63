#include "timing/model/frame_record_c.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("createdAt", &FrameRecordC::created_at), field("linkTag", &FrameRecordC::link_tag),
    field("text01", &FrameRecordC::text01), field("value01", &FrameRecordC::value01),
    field("value02", &FrameRecordC::value02), field("items", &FrameRecordC::items),
    field("text02", &FrameRecordC::text02));

}  // namespace

void to_json(nlohmann::json& out, const FrameRecordC& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, FrameRecordC& record) {
  json_fields::read_object(in, record, kFields, "FrameRecordC");
}

}  // namespace pacenet::timing
