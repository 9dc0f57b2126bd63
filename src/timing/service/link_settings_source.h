#pragma once
// LinkSettingsSource: the persisted switches of the link command service (the link's enabled
// switch). The cloud side implements it over the stored settings (LinkCommandBackend).
//
// Thread-safety: implementations must be safe for concurrent use.

#include <optional>
#include <string>

namespace pacenet::timing {

class LinkSettingsSource {
 public:
  virtual ~LinkSettingsSource() = default;

  // The stored value; none when the key was never set. Throws when the stored text is no boolean
  // or the database fails.
  virtual std::optional<bool> get_bool(const std::string& key) = 0;
  virtual void set_bool(const std::string& key, bool value) = 0;
};

}  // namespace pacenet::timing
