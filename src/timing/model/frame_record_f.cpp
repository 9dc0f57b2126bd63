#include "timing/model/frame_record_f.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("value01", &FrameRecordF::value01), field("linkTag", &FrameRecordF::link_tag),
    field("value02", &FrameRecordF::value02), field("value03", &FrameRecordF::value03),
    field("value04", &FrameRecordF::value04), field("number01", &FrameRecordF::number01),
    field("kind", &FrameRecordF::kind), field("number02", &FrameRecordF::number02),
    field("flag1", &FrameRecordF::flag1), field("flag2", &FrameRecordF::flag2));

}  // namespace

void to_json(nlohmann::json& out, const FrameRecordF& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, FrameRecordF& record) {
  json_fields::read_object(in, record, kFields, "FrameRecordF");
}

}  // namespace pacenet::timing
