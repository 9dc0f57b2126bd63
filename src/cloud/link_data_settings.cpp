/*
 * Fills the store's and the coordinator's settings from one configuration map, and lists the same
 * keys with their defaults for documentation. Both methods begin with default-built structs, so
 * the value used for an absent key and the documented default agree. Numbers are checked against a
 * range before they are cast or turned into a duration; the first value refused throws, and
 * nothing is returned.
 */
#include "cloud/link_data_settings.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include "core/setting_value.h"

namespace pacenet::cloud {
using app::setting_value::read_int;
using app::setting_value::read_text;

LinkDataSettings LinkDataSettings::from_settings(
    const std::map<std::string, std::string>& settings) {
  LinkDataSettings result;
  const auto value = [&](const char* key) -> const std::string* {
    const auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  };
  constexpr std::int64_t kMaxCount = 100'000'000;
  // At least 1: with a limit of 0, LinkDataStore::submit() would find even an empty queue full,
  // and its callers would wait for room that never comes.
  if (const auto* v = value(kBacklogMax)) {
    result.store.max_pending = static_cast<std::size_t>(read_int(kBacklogMax, *v, 1, kMaxCount));
  }
  // At least 1 here too: with 0 the writer would take nothing from a filled queue and loop without
  // end.
  if (const auto* v = value(kBatchMax)) {
    result.store.max_batch = static_cast<std::size_t>(read_int(kBatchMax, *v, 1, 100'000));
  }
  if (const auto* v = value(kBatchWindow)) {
    // The value is in microseconds, so the upper bound holds a commit back for one second at the
    // longest.
    result.store.batch_window = std::chrono::microseconds(read_int(kBatchWindow, *v, 0, 1'000'000));
  }
  if (const auto* v = value(kValueKind)) {
    result.coordinator.value_kind_code =
        static_cast<std::int32_t>(read_int(kValueKind, *v, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));
  }
  if (const auto* v = value(kSelectPrefix)) {
    result.coordinator.reserved_prefix = read_text(kSelectPrefix, *v);
  }
  if (const auto* v = value(kSelectMarker)) {
    result.coordinator.reserved_marker = read_text(kSelectMarker, *v);
  }
  if (const auto* v = value(kNormalizerMaxKeys)) {
    result.coordinator.normalizer.max_keys =
        static_cast<std::size_t>(read_int(kNormalizerMaxKeys, *v, 1, kMaxCount));
  }
  return result;
}

app::SettingDocs LinkDataSettings::documented_keys() {
  const LinkDataStoreSettings store;
  const timing::LinkDataCoordinatorSettings coordinator;
  return {
      {kBacklogMax, std::to_string(store.max_pending),
       "most records of link data that wait at once for their commit"},
      {kBatchMax, std::to_string(store.max_batch),
       "most records of link data committed in one transaction"},
      {kBatchWindow, std::to_string(store.batch_window.count()),
       "microseconds a commit waits for more records of link data to join it (0: none)"},
      {kValueKind, std::to_string(coordinator.value_kind_code),
       "kind code of the value lists from the timing system that are uploaded"},
      {kSelectPrefix, coordinator.reserved_prefix,
       "a record whose name begins with this and holds the marker gets selected"},
      {kSelectMarker, coordinator.reserved_marker, "see link.data.select.prefix"},
      {kNormalizerMaxKeys, std::to_string(coordinator.normalizer.max_keys),
       "most values the normaliser remembers to spot repeats"},
  };
}

}  // namespace pacenet::cloud
