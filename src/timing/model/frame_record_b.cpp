#include "timing/model/frame_record_b.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("value01", &FrameRecordB::value01), field("createdAt", &FrameRecordB::created_at),
    field("text01", &FrameRecordB::text01), field("value02", &FrameRecordB::value02),
    field("kind", &FrameRecordB::kind), field("number01", &FrameRecordB::number01),
    field("text02", &FrameRecordB::text02), field("text03", &FrameRecordB::text03),
    field("text04", &FrameRecordB::text04), field("text05", &FrameRecordB::text05),
    field("items", &FrameRecordB::items), field("linkTag", &FrameRecordB::link_tag),
    field("text06", &FrameRecordB::text06), field("value03", &FrameRecordB::value03),
    field("value04", &FrameRecordB::value04));

}  // namespace

void to_json(nlohmann::json& out, const FrameRecordB& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, FrameRecordB& record) {
  json_fields::read_object(in, record, kFields, "FrameRecordB");
}

}  // namespace pacenet::timing
