#include "timing/model/frame_record_h.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("text01", &FrameRecordH::text01), field("createdAt", &FrameRecordH::created_at),
    field("linkTag", &FrameRecordH::link_tag), field("value01", &FrameRecordH::value01),
    field("text02", &FrameRecordH::text02), field("kind", &FrameRecordH::kind),
    field("rowKey", &FrameRecordH::row_key));

}  // namespace

void to_json(nlohmann::json& out, const FrameRecordH& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, FrameRecordH& record) {
  json_fields::read_object(in, record, kFields, "FrameRecordH");
}

}  // namespace pacenet::timing
