#include "timing/frames/result_definition_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "runtime/logging.h"
#include "timing/frames/frame_envelope.h"
#include "timing/frames/payload_reader.h"
#include "timing/model/query_result.h"

namespace pacenet::timing {
namespace {

constexpr std::size_t kMinDroppedTextSize = 1 + 4;
// id, attribute, type code, two text lengths, the skipped tail.
constexpr std::size_t kMinColumnSize = 4 + 1 + 1 + 4 + 4 + 6;

}  // namespace

ResultDefinitionParser::ResultDefinitionParser(Charset charset,
                                               const SentMessageLookup& sent_messages)
    : charset_(std::move(charset)),
      sent_messages_(sent_messages),
      logger_(runtime::get_logger("timing.frame.result_definition")) {}

void ResultDefinitionParser::set_local_identity(const LocalIdentity& identity) {
  search_.emplace(AddressBlock(kFrameType, 0x80, AddressBlock::kRelayTag, identity));
}

std::optional<IncomingMessage> ResultDefinitionParser::parse(ByteAccumulator& accumulator) {
  return FrameEnvelope::take_single<IncomingMessage>(
      accumulator, search_, [this](std::span<const std::uint8_t> frame) { return decode(frame); });
}

IncomingMessage ResultDefinitionParser::read_frame(std::span<const std::uint8_t> frame) {
  return IncomingMessage(
      FrameEnvelope::read(frame, [this](std::span<const std::uint8_t> f) { return decode(f); }));
}

IncomingMessage ResultDefinitionParser::decode(std::span<const std::uint8_t> frame) const {
  const auto payload = frame.subspan(FrameEnvelope::kHeaderSize);
  PayloadReader reader(payload, kFrameType, FrameEnvelope::kHeaderSize, charset_);
  const std::int32_t command_number = reader.read_i32();
  auto command = sent_messages_.find_sent_message(std::to_string(command_number));
  if (!command) {
    logger_.warning(
        fmt::format("Table definition for command {}, which was not sent", command_number));
  } else if (command->query_class() == QueryCommandClass::kNotQuery) {
    logger_.warning(
        fmt::format("Table definition for command {}, which is no query", command_number));
    command.reset();
  }
  auto definition = std::make_shared<ResultDefinition>();
  definition->command_number = command_number;
  definition->request_id = command ? command->request_id() : -1;

  if (payload.size() <= kEmptyTableLength) {
    QueryResult result;
    result.kind = ResultKind::kEmptyTable;
    result.definition = std::move(definition);
    if (command) {
      result.result_class = command->query_class();
      result.command_parameter = command->result_parameter();
    }
    return result;
  }

  const std::size_t dropped = reader.read_count(kMinDroppedTextSize);
  for (std::size_t i = 0; i < dropped; ++i) {
    reader.skip(1);
    reader.skip_text();
  }
  const std::size_t count = reader.read_count(kMinColumnSize);
  definition->columns.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ResultColumn column;
    column.column_id = reader.read_i32();
    column.attribute = reader.read_u8();
    const std::uint8_t code = reader.read_u8();
    if (const auto type = find_column_type(code)) {
      column.value_type = *type;
    } else {
      logger_.warning(fmt::format("Unknown column type code {}", code));
      column.value_type = ColumnType::kOther;
    }
    column.label = reader.read_text();
    column.name = reader.read_text();
    reader.skip(6);
    definition->columns.push_back(std::move(column));
  }
  if (command) command->definition_slot().set(definition);
  return ResultDefinition(*definition);
}

}  // namespace pacenet::timing
