#include "timing/model/frame_record_e.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(field("entries", &FrameRecordE::entries),
                                         field("createdAt", &FrameRecordE::created_at),
                                         field("linkTag", &FrameRecordE::link_tag));

}  // namespace

void to_json(nlohmann::json& out, const FrameRecordE& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, FrameRecordE& record) {
  json_fields::read_object(in, record, kFields, "FrameRecordE");
}

}  // namespace pacenet::timing
