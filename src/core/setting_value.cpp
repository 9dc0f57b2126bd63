/*
 * Turns the text of one setting into a typed value, or throws AppConfigError with the key and the
 * reason. read_int() does the parsing and the range check for the numeric readers: read_millis()
 * and read_port() call it with their own limits, and read_int_or() calls it for a key that is
 * present.
 */
#include "core/setting_value.h"

#include <charconv>
#include <system_error>

#include "core/app_config.h"

namespace pacenet::app::setting_value {

bool read_bool(const std::string& key, const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  throw AppConfigError("setting " + key + ": '" + value + "' is not true or false");
}

std::int64_t read_int(const std::string& key, const std::string& value, std::int64_t min,
                      std::int64_t max) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // from_chars stops at the first character it cannot use, so "12ms" reads 12 with `end` at the m
  // and is refused. Leading spaces, a plus sign and numbers beyond 64 bits are refused here too.
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    throw AppConfigError("setting " + key + ": '" + value + "' is not a whole number");
  }
  if (number < min || number > max) {
    throw AppConfigError("setting " + key + ": " + value + " is outside " + std::to_string(min) +
                         ".." + std::to_string(max));
  }
  return number;
}

runtime::Millis read_millis(const std::string& key, const std::string& value) {
  // The LL makes the product 64-bit: a year is 31,536,000,000 ms, more than a 32-bit int holds.
  return runtime::Millis(read_int(key, value, 0, 365LL * 24 * 3'600'000));
}

std::uint16_t read_port(const std::string& key, const std::string& value, bool allow_zero) {
  // The range passed to read_int() ends at 65535, so the cast loses nothing.
  return static_cast<std::uint16_t>(read_int(key, value, allow_zero ? 0 : 1, 65535));
}

std::string read_text(const std::string& key, const std::string& value) {
  if (value.empty()) throw AppConfigError("setting " + key + ": must not be empty");
  return value;
}

std::int64_t read_int_or(const std::map<std::string, std::string>& values, const std::string& key,
                         std::int64_t fallback, std::int64_t min, std::int64_t max) {
  const auto found = values.find(key);
  return found == values.end() ? fallback : read_int(key, found->second, min, max);
}

}  // namespace pacenet::app::setting_value
