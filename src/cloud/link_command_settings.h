#pragma once
// LinkCommandSettings: the relay.properties keys of the link command service (reply time-out,
// the cap and deadline of a chained fetch) read into its settings struct. The link address and
// the link manager's settings are read with the rest of the link side's (the shell's
// LinkSideSettings) and copied in by the start-up.
//
// Keys and defaults: the k… constants and timing::LinkCommandServiceSettings' initialisers.

#include <map>
#include <string>

#include "core/setting_doc.h"
#include "timing/service/link_command_service.h"

namespace pacenet::cloud {

struct LinkCommandSettings {
  static constexpr const char* kReplyTimeout = "link.reply.timeout.ms";
  static constexpr const char* kMaxChainedEntries = "link.fetch.max.entries";
  static constexpr const char* kChainedFetchDeadline = "link.fetch.deadline.ms";

  timing::LinkCommandServiceSettings service;

  // Absent keys keep their defaults. Throws app::AppConfigError naming the key for a value that
  // is not a whole number in range (time-outs 1 ms or more, the cap 0 or more).
  static LinkCommandSettings from_settings(const std::map<std::string, std::string>& settings);
  static app::SettingDocs documented_keys();
};

}  // namespace pacenet::cloud
