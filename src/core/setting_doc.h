#pragma once
// SettingDoc: one documented key of relay.properties (also accepted as --key=value). Each
// component's settings struct lists its keys with documented_keys() and reads them with
// from_settings(map) (see AppConfig); the start-up collects every list for --help and for the
// unknown-key warning.

#include <string>
#include <vector>

namespace pacenet::app {

struct SettingDoc {
  std::string key;
  std::string default_text;  // as written in relay.properties; empty when there is no default
  std::string meaning;       // one short line
};

using SettingDocs = std::vector<SettingDoc>;

}  // namespace pacenet::app
