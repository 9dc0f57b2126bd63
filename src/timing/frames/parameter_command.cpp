#include "timing/frames/parameter_command.h"

#include <limits>

#include "timing/frames/command_encoding_exception.h"

namespace pacenet::timing {
namespace {

static_assert(AsciiTextForm::is_portable(ParameterCommand::kRequestIdKey));
static_assert(AsciiTextForm::is_portable(ParameterCommand::kTimeKey));

const runtime::Clock& require_clock(std::string_view message_name, const runtime::Clock* clock) {
  if (clock == nullptr) throw CommandEncodingException(message_name, "clock", "is missing");
  return *clock;
}

}  // namespace

ParameterCommand::ParameterCommand(std::string_view message_name, const CommandContext& context,
                                   std::int64_t request_id, bool expects_reply)
    : address_(context.address),
      sequence_number_(context.sequence_number),
      request_id_(request_id),
      expects_reply_(expects_reply),
      text_form_(AsciiTextForm::of(context.charset, message_name)),
      clock_(require_clock(message_name, context.clock)) {}

ParameterList ParameterCommand::parameters() const {
  ParameterList list;
  add_parameters(list);
  return list;
}

std::int64_t ParameterCommand::time_parameter() const {
  constexpr std::int64_t kNanosPerMilli = 1'000'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t ms = clock_.now_utc_ms();
  if (ms > kMax / kNanosPerMilli) return kMax;
  if (ms < kMin / kNanosPerMilli) return kMin;
  return ms * kNanosPerMilli;
}

std::vector<std::uint8_t> ParameterCommand::encode() const {
  const ParameterList list = parameters();
  const std::string_view name = command_name();
  std::size_t body_size = FrameWriter::text_size(text_form_.size(name)) + 4 + 4;
  for (const auto& entry : list.entries()) {
    body_size += FrameWriter::text_size(text_form_.size(entry.key)) +
                 FrameWriter::text_size(text_form_.size(entry.value()));
  }
  return header().encode_frame(address_, body_size, [&](FrameWriter& writer) {
    writer.ascii_text(text_form_, name).i32(sequence_number_);
    writer.i32(static_cast<std::int32_t>(list.entries().size()));
    for (const auto& entry : list.entries()) {
      writer.ascii_text(text_form_, entry.key).ascii_text(text_form_, entry.value());
    }
  });
}

}  // namespace pacenet::timing
