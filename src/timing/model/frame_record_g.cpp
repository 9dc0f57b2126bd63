#include "timing/model/frame_record_g.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("value01", &FrameRecordG::value01), field("time01", &FrameRecordG::time01),
    field("value02", &FrameRecordG::value02), field("value03", &FrameRecordG::value03),
    field("createdAt", &FrameRecordG::created_at), field("value04", &FrameRecordG::value04),
    field("linkTag", &FrameRecordG::link_tag), field("value05", &FrameRecordG::value05),
    field("text01", &FrameRecordG::text01), field("value06", &FrameRecordG::value06),
    field("number01", &FrameRecordG::number01), field("text02", &FrameRecordG::text02),
    field("flag1", &FrameRecordG::flag1));

}  // namespace

void to_json(nlohmann::json& out, const FrameRecordG& record) {
  json_fields::write_object(out, record, kFields);
  json_fields::write(out["time01Millis"], record.time01_millis());
}

void from_json(const nlohmann::json& in, FrameRecordG& record) {
  json_fields::read_object(in, record, kFields, "FrameRecordG");
}

}  // namespace pacenet::timing
