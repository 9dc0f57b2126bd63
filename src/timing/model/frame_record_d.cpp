#include "timing/model/frame_record_d.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("value01", &FrameRecordD::value01), field("createdAt", &FrameRecordD::created_at),
    field("value02", &FrameRecordD::value02), field("value03", &FrameRecordD::value03),
    field("number01", &FrameRecordD::number01), field("number02", &FrameRecordD::number02),
    field("linkTag", &FrameRecordD::link_tag), field("value04", &FrameRecordD::value04),
    field("number03", &FrameRecordD::number03), field("number04", &FrameRecordD::number04),
    field("short01", &FrameRecordD::short01), field("key01", &FrameRecordD::key01),
    field("key02", &FrameRecordD::key02), field("value05", &FrameRecordD::value05),
    field("kind", &FrameRecordD::kind), field("number05", &FrameRecordD::number05),
    field("value06", &FrameRecordD::value06), field("value07", &FrameRecordD::value07),
    field("number06", &FrameRecordD::number06), field("number07", &FrameRecordD::number07),
    field("value08", &FrameRecordD::value08), field("number08", &FrameRecordD::number08),
    field("value09", &FrameRecordD::value09));

}  // namespace

RecordKindF FrameRecordD::status() const {
  const auto* code = std::get_if<std::int64_t>(&value02);
  if (code != nullptr && *code == 1) return RecordKindF::kF1;
  if (code != nullptr && *code == 4) return RecordKindF::kF2;
  return RecordKindF::kF0;
}

void to_json(nlohmann::json& out, const FrameRecordD& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, FrameRecordD& record) {
  json_fields::read_object(in, record, kFields, "FrameRecordD");
}

}  // namespace pacenet::timing
