#pragma once
// TrafficLogger: writes raw link bytes to the log as upper-case hexadecimal text (two digits per
// byte, high half first, no separators), at trace level, labelled with their direction or a tag.
// The decoder logs its whole accumulated buffer on every read, so nothing is formatted, and no
// byte is looked at, unless the logger passes trace; otherwise a frame split over many reads
// would cost time quadratic in its length.
//
// Thread-safety: safe from any thread (it holds only the logger, which POCO makes thread-safe).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "timing/decode/traffic_direction.h"
#include "timing/decode/traffic_tag.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class TrafficLogger {
 public:
  static constexpr std::string_view kLoggerName = "timing.traffic";

  // Logs through the logger kLoggerName.
  TrafficLogger();
  explicit TrafficLogger(Poco::Logger& logger);

  // "0A7F80FF" for 0x0A 0x7F 0x80 0xFF; "" for no bytes.
  static std::string bytes_to_hex(std::span<const std::uint8_t> bytes);

  void log_value(std::string_view value) const;
  void log_values(std::string_view first, std::string_view second) const;
  void log_tagged(TrafficTag tag, std::span<const std::uint8_t> bytes) const;
  void log_direction(TrafficDirection direction, std::span<const std::uint8_t> bytes) const;

 private:
  Poco::Logger& logger_;
};

}  // namespace pacenet::timing
