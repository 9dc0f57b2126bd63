#pragma once
// Readers of one relay.properties value, shared by every component's from_settings(): each
// returns the value as its type or throws AppConfigError naming the key and what was expected.

#include <cstdint>
#include <map>
#include <string>

#include "runtime/clock.h"

namespace pacenet::app::setting_value {

// "true" or "false".
bool read_bool(const std::string& key, const std::string& value);
// A whole decimal number in min..max.
std::int64_t read_int(const std::string& key, const std::string& value, std::int64_t min,
                      std::int64_t max);
// Milliseconds, 0 to a year.
runtime::Millis read_millis(const std::string& key, const std::string& value);
// A TCP port; 0 (any free port) only with `allow_zero`.
std::uint16_t read_port(const std::string& key, const std::string& value, bool allow_zero);
// Any text but the empty one.
std::string read_text(const std::string& key, const std::string& value);

// Looks `key` up in `values` and, when present, stores reader(key, value) into `target`.
template <class T, class Reader>
void read_into(const std::map<std::string, std::string>& values, const std::string& key, T& target,
               Reader reader) {
  if (auto it = values.find(key); it != values.end()) target = reader(key, it->second);
}

// read_int() of `key` in `values`, or `fallback` when the key is absent.
std::int64_t read_int_or(const std::map<std::string, std::string>& values, const std::string& key,
                         std::int64_t fallback, std::int64_t min, std::int64_t max);

}  // namespace pacenet::app::setting_value
