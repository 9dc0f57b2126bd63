/*
 * Writes link traffic to the log at trace level, bytes as hex text; each log method tests the
 * level first, so no text is built while tracing is off.
 */
#include "timing/decode/traffic_logger.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "runtime/logging.h"
#include "timing/bytes/hex_text.h"

namespace pacenet::timing {

TrafficLogger::TrafficLogger() : TrafficLogger(runtime::get_logger(kLoggerName)) {}

TrafficLogger::TrafficLogger(Poco::Logger& logger) : logger_(logger) {}

std::string TrafficLogger::bytes_to_hex(std::span<const std::uint8_t> bytes) {
  return HexText::to_hex_bytes(bytes);
}

void TrafficLogger::log_value(std::string_view value) const {
  if (!logger_.trace()) return;
  // The value is an argument, not part of the format string, so braces in it, as in "{x}", are
  // logged unchanged.
  logger_.trace(fmt::format("Link value {}", value));
}

void TrafficLogger::log_values(std::string_view first, std::string_view second) const {
  if (!logger_.trace()) return;
  logger_.trace(fmt::format("Link values {} {}", first, second));
}

void TrafficLogger::log_tagged(TrafficTag tag, std::span<const std::uint8_t> bytes) const {
  if (!logger_.trace()) return;
  logger_.trace(fmt::format("Link {}: {}", enum_name(tag), bytes_to_hex(bytes)));
}

// When bytes were left over, the decoder passes its whole accumulator, so a frame arriving in
// pieces has its earlier bytes logged again.
void TrafficLogger::log_direction(TrafficDirection direction,
                                  std::span<const std::uint8_t> bytes) const {
  if (!logger_.trace()) return;
  logger_.trace(fmt::format("Link {}: {}", enum_name(direction), bytes_to_hex(bytes)));
}

}  // namespace pacenet::timing
