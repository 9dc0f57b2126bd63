#include "cloud/link_command_settings.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "app/core/app_config.h"

namespace pacenet::cloud {
namespace {

std::int64_t read_number(const std::string& key, const std::string& value, std::int64_t min,
                         std::int64_t max, const char* what) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number < min || number > max) {
    throw app::AppConfigError("setting " + key + ": '" + value + "' is not " + what);
  }
  return number;
}

}  // namespace

LinkCommandSettings LinkCommandSettings::from_settings(
    const std::map<std::string, std::string>& settings) {
  LinkCommandSettings result;
  auto& service = result.service;
  const auto value = [&](const char* key) -> const std::string* {
    const auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  };
  constexpr auto kMaxMillis = std::numeric_limits<std::int64_t>::max() / 8;
  if (const auto* v = value(kReplyTimeout)) {
    service.reply_timeout = runtime::Millis(
        read_number(kReplyTimeout, *v, 1, kMaxMillis, "a whole number of milliseconds >= 1"));
  }
  if (const auto* v = value(kMaxChainedEntries)) {
    service.max_chained_entries = static_cast<std::int32_t>(
        read_number(kMaxChainedEntries, *v, 0, std::numeric_limits<std::int32_t>::max(),
                    "a whole number >= 0"));
  }
  if (const auto* v = value(kChainedFetchDeadline)) {
    service.chained_fetch_deadline = runtime::Millis(read_number(
        kChainedFetchDeadline, *v, 1, kMaxMillis, "a whole number of milliseconds >= 1"));
  }
  return result;
}

app::SettingDocs LinkCommandSettings::documented_keys() {
  const timing::LinkCommandServiceSettings defaults;
  return {
      {kReplyTimeout, std::to_string(defaults.reply_timeout.count()),
       "how long a link request waits for the timing system's reply"},
      {kMaxChainedEntries, std::to_string(defaults.max_chained_entries),
       "most per-entry requests of one full record fetch"},
      {kChainedFetchDeadline, std::to_string(defaults.chained_fetch_deadline.count()),
       "the longest one full record fetch may take in all"},
  };
}

}  // namespace pacenet::cloud
