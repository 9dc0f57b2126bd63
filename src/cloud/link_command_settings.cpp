/*
 * Turns the configuration map into the link command service's limits: it starts from the struct's
 * own defaults and overwrites a field only when its key is present, so a refused value throws
 * before any half-read result gets out.
 */
#include "cloud/link_command_settings.h"

#include <cstdint>
#include <limits>

#include "core/setting_value.h"

namespace pacenet::cloud {
using app::setting_value::read_int;

LinkCommandSettings LinkCommandSettings::from_settings(
    const std::map<std::string, std::string>& settings) {
  LinkCommandSettings result;
  auto& service = result.service;
  const auto value = [&](const char* key) -> const std::string* {
    const auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  };
  // An eighth of the int64 range, so that two such limits can be added in milliseconds without
  // overflow.
  constexpr auto kMaxMillis = std::numeric_limits<std::int64_t>::max() / 8;
  if (const auto* v = value(kReplyTimeout)) {
    service.reply_timeout = runtime::Millis(read_int(kReplyTimeout, *v, 1, kMaxMillis));
  }
  if (const auto* v = value(kMaxChainedEntries)) {
    // The upper bound handed to read_int is the int32 maximum, so the narrowing cast loses
    // nothing.
    service.max_chained_entries = static_cast<std::int32_t>(
        read_int(kMaxChainedEntries, *v, 0, std::numeric_limits<std::int32_t>::max()));
  }
  if (const auto* v = value(kChainedFetchDeadline)) {
    service.chained_fetch_deadline =
        runtime::Millis(read_int(kChainedFetchDeadline, *v, 1, kMaxMillis));
  }
  return result;
}

app::SettingDocs LinkCommandSettings::documented_keys() {
  // A default-built struct supplies the printed defaults, so the documentation follows the
  // initialisers when they change.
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
