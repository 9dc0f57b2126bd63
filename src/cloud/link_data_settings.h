#pragma once
// LinkDataSettings: the relay.properties keys of the data path of the link side, read into the
// settings of the link data store (how many records wait for their commit, how many share one) and
// of the link-data coordinator (the value-list kind that is uploaded, the name that asks for a
// selection, the normaliser's bound). The start-up hands `store` to LinkDataStore and `coordinator`
// to the link command service, which makes the coordinator.
//
// Keys and defaults: the k... constants and the settings structs' initialisers.

#include <map>
#include <string>

#include "cloud/link_data_store.h"
#include "core/setting_doc.h"
#include "timing/service/link_data_coordinator.h"

namespace pacenet::cloud {

struct LinkDataSettings {
  static constexpr const char* kBacklogMax = "link.data.backlog.max";
  static constexpr const char* kBatchMax = "link.data.batch.max";
  static constexpr const char* kBatchWindow = "link.data.batch.window.us";
  static constexpr const char* kValueKind = "link.data.value.kind";
  static constexpr const char* kSelectPrefix = "link.data.select.prefix";
  static constexpr const char* kSelectMarker = "link.data.select.marker";
  static constexpr const char* kNormalizerMaxKeys = "link.data.normalizer.max.keys";

  LinkDataStoreSettings store;
  timing::LinkDataCoordinatorSettings coordinator;

  // Absent keys keep their defaults. Throws app::AppConfigError naming the key for a number out
  // of range (the bounds at least 1, the window 0 to 1 s) or an empty
  // prefix or marker.
  static LinkDataSettings from_settings(const std::map<std::string, std::string>& settings);
  static app::SettingDocs documented_keys();
};

}  // namespace pacenet::cloud
