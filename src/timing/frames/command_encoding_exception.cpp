#include "timing/frames/command_encoding_exception.h"

#include <fmt/format.h>

#include <limits>

namespace pacenet::timing {

CommandEncodingException::CommandEncodingException(std::string_view message, std::string_view field,
                                                   const std::string& detail)
    : std::runtime_error(fmt::format("Cannot build {}: {} {}", message, field, detail)),
      message_name_(message),
      field_(field) {}

std::int32_t require_int32(std::string_view message, std::string_view field, std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw CommandEncodingException(message, field, fmt::format("{} does not fit 32 bits", value));
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace pacenet::timing
