#pragma once
// CloudPathResolver: finds the local directory the cloud file transfers use (temporary upload
// files, downloads), from the stored settings and the start properties of the process, and
// reports what it found.
//
// Order: the stored setting kStoredKey (an operator's choice wins), then the start property
// kPropertyKey (relay.properties or --cloud.files.dir=DIR), then kDefaultName. A relative path
// is taken from the base directory (the relay's database directory).
//
// Thread-safety: every method may be called from any thread (the stored settings are).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/stored_settings.h"

namespace pacenet::cloud {

class CloudPathResolver {
 public:
  static constexpr const char* kStoredKey = "cloud.files.dir";
  static constexpr const char* kPropertyKey = "cloud.files.dir";
  static constexpr const char* kDefaultName = "cloud-files";

  enum class Source { kStoredSetting, kStartProperty, kDefault };

  // `settings` must outlive the resolver.
  CloudPathResolver(app::StoredSettings& settings, std::map<std::string, std::string> properties,
                    std::filesystem::path base_dir);

  // The six values it resolves from.
  std::string_view stored_key() const { return kStoredKey; }
  std::string_view property_key() const { return kPropertyKey; }
  std::optional<std::string> stored_value();
  std::optional<std::string> property_value() const;
  const std::filesystem::path& base_dir() const { return base_dir_; }
  std::string_view default_name() const { return kDefaultName; }

  // Which of the three gives the directory now (a blank value counts as none).
  Source source();
  // The directory, absolute when base_dir is.
  std::filesystem::path resolve_path();
  // resolve_path(), made with its parents when missing (mode 0700). Throws
  // std::filesystem::filesystem_error when it cannot be made.
  std::filesystem::path ensure_directory();
  // "Cloud files directory: <path> (from <where>)".
  std::string describe();

 private:
  app::StoredSettings& settings_;
  const std::map<std::string, std::string> properties_;
  const std::filesystem::path base_dir_;
};

}  // namespace pacenet::cloud
