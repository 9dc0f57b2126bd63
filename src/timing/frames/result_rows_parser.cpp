#include "timing/frames/result_rows_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "runtime/logging.h"
#include "timing/frames/frame_envelope.h"
#include "timing/frames/payload_reader.h"

namespace pacenet::timing {
namespace {

constexpr std::size_t kMinParameterSize = 4 + 4 + 4;
constexpr std::size_t kMinRowSize = 4 + 6 + 4;
constexpr std::size_t kLoggedRows = 4;
constexpr std::string_view kLogSeparator = " | ";

ResultKind kind_of(std::uint8_t frame_type) {
  switch (frame_type) {
    case 0x24:
      return ResultKind::kRowsA;
    case 0x25:
      return ResultKind::kRowsB;
    case 0x26:
      return ResultKind::kRowsC;
    default:
      return ResultKind::kRowsD;
  }
}

void skip_short_text(PayloadReader& reader, Poco::Logger& logger, const char* which) {
  const std::int32_t length = reader.read_i32();
  if (length >= 0 && static_cast<std::size_t>(length) <= ResultRowsParser::kMaxSkippedText) {
    reader.skip(static_cast<std::size_t>(length));
  } else {
    logger.warning(fmt::format("Table parameter {} has length {}; not skipped", which, length));
  }
}

std::optional<CellValue> read_cell(PayloadReader& reader, ColumnType type) {
  switch (type) {
    case ColumnType::kShortPairText: {
      ShortPairTextValue value;
      value.first = reader.read_i16();
      value.second = reader.read_i16();
      reader.skip(1);
      value.text = reader.read_text();
      return value;
    }
    case ColumnType::kIntText:
    case ColumnType::kIntTextAlt: {
      IntTextValue value;
      value.value = reader.read_i32();
      reader.skip(1);
      value.text = reader.read_text();
      return value;
    }
    case ColumnType::kDoubleText: {
      DoubleTextValue value;
      value.value = reader.read_f64();
      reader.skip(1);
      value.text = reader.read_text();
      return value;
    }
    case ColumnType::kText: {
      TextValue value{reader.read_text()};
      reader.skip(1);
      return value;
    }
    case ColumnType::kLong: {
      LongValue value{reader.read_i64()};
      reader.skip(1);
      reader.skip_text();
      return value;
    }
    case ColumnType::kTwoLongText: {
      TwoLongTextValue value;
      value.first = reader.read_i64();
      value.second = reader.read_i64();
      reader.skip(4);
      value.text = reader.read_text();
      return value;
    }
    case ColumnType::kLongText: {
      reader.skip(8);
      reader.skip(1);
      return TextValue{reader.read_text()};
    }
    case ColumnType::kCountedText: {
      const std::size_t count = reader.read_count(4);
      reader.skip(1);
      reader.skip(count * 4);
      return TextValue{reader.read_text()};
    }
    case ColumnType::kOther:
      break;
  }
  return std::nullopt;
}

// One line of the debug log: tabs and line breaks of the wire texts become spaces.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

ResultRowsParser::ResultRowsParser(Charset charset, const SentMessageLookup& sent_messages)
    : charset_(std::move(charset)),
      sent_messages_(sent_messages),
      logger_(runtime::get_logger("timing.frame.result_rows")) {}

void ResultRowsParser::set_local_identity(const LocalIdentity& identity) {
  const auto block = [&identity](std::uint8_t type) {
    return BlockSearch(AddressBlock(type, 0x80, AddressBlock::kRelayTag, identity));
  };
  searches_.emplace(std::array<BlockSearch, 4>{block(0x24), block(0x25), block(0x26), block(0x27)});
}

std::optional<IncomingMessage> ResultRowsParser::parse(ByteAccumulator& accumulator) {
  if (!searches_) return std::nullopt;
  const auto match = FrameEnvelope::locate_first_complete(accumulator, *searches_);
  return FrameEnvelope::take(accumulator, match, [this](std::span<const std::uint8_t> frame) {
    return read_frame(frame);
  });
}

IncomingMessage ResultRowsParser::read_frame(std::span<const std::uint8_t> frame) {
  QueryResult result =
      FrameEnvelope::read(frame, [this](std::span<const std::uint8_t> f) { return decode(f); });
  log_result(result);
  return IncomingMessage(std::move(result));
}

QueryResult ResultRowsParser::decode(std::span<const std::uint8_t> frame) const {
  const std::uint8_t type = frame[0];
  const auto payload = frame.subspan(FrameEnvelope::kHeaderSize);
  PayloadReader reader(payload, type, FrameEnvelope::kHeaderSize, charset_);
  const std::int32_t command_number = reader.read_i32();
  if (logger_.debug()) logger_.debug(fmt::format("Table rows for command {}", command_number));

  const auto command = sent_messages_.find_sent_message(std::to_string(command_number));
  if (!command || command->query_class() == QueryCommandClass::kNotQuery) {
    reader.fail(FrameFault::kUnknownCommand,
                fmt::format("no query command was sent as {}", command_number));
  }
  auto definition = command->definition_slot().get();
  if (!definition) {
    reader.fail(FrameFault::kMissingDefinition,
                fmt::format("command {} has no table definition", command_number));
  }

  QueryResult result;
  result.kind = kind_of(type);
  result.request_id = definition->request_id;
  result.command_number = command_number;
  result.result_class = command->query_class();
  result.command_parameter = command->result_parameter();

  const std::size_t parameters = reader.read_count(kMinParameterSize);
  for (std::size_t i = 0; i < parameters; ++i) {
    reader.skip(4);
    skip_short_text(reader, logger_, "A");
    skip_short_text(reader, logger_, "B");
  }

  const auto& columns = definition->columns;
  const std::size_t row_count = reader.read_count(kMinRowSize);
  if (!columns.empty() && row_count > (payload.size() + kCellAllowance) / columns.size()) {
    reader.fail(FrameFault::kBadCount, fmt::format("{} rows of {} columns exceed a {}-byte payload",
                                                   row_count, columns.size(), payload.size()));
  }
  std::vector<std::string> keys;
  keys.reserve(columns.size());
  for (const auto& column : columns) keys.push_back(column_key(column.name));

  result.rows.reserve(row_count);
  for (std::size_t r = 0; r < row_count; ++r) {
    ResultRow row;
    row.request_id = definition->request_id;
    row.row_number = reader.read_i32();
    reader.skip(6);
    const std::int32_t image_length = reader.read_i32();
    if (image_length < 0) {
      reader.fail(FrameFault::kBadCount, fmt::format("row image length {}", image_length));
    }
    const std::size_t image_offset = reader.frame_offset();
    const auto image = reader.read_bytes(static_cast<std::size_t>(image_length));
    PayloadReader cells(image, type, image_offset, charset_);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      row.values.insert_or_assign(keys[c], read_cell(cells, columns[c].value_type));
    }
    result.rows.push_back(std::move(row));
  }
  result.definition = std::move(definition);
  return result;
}

void ResultRowsParser::log_result(const QueryResult& result) const {
  if (!logger_.debug()) return;
  std::string text = fmt::format("{} result of command {}:", enum_name(result.result_class),
                                 result.command_number);
  const auto& columns = result.definition->columns;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    text += c == 0 ? " " : kLogSeparator;
    const auto& column = columns[c];
    const bool blank = column.label.find_first_not_of(" \t\r\n") == std::string::npos;
    text += one_line(blank ? column.name : column.name + " (" + column.label + ")");
  }
  for (std::size_t r = 0; r < result.rows.size() && r < kLoggedRows; ++r) {
    text += '\n';
    const auto& values = result.rows[r].values;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) text += kLogSeparator;
      const auto found = values.find(column_key(columns[c].name));
      if (found != values.end() && found->second) text += one_line(cell_text(*found->second));
    }
  }
  logger_.debug(text);
}

}  // namespace pacenet::timing
