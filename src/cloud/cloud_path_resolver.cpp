/*
 * Picks the directory for cloud files from a stored setting, a start property or a default name.
 * The resolver keeps no result: source(), resolve_path() and describe() ask the stored settings
 * anew on each call. Only ensure_directory() touches the file system.
 */
#include "cloud/cloud_path_resolver.h"

#include <sys/stat.h>

#include <algorithm>

namespace pacenet::cloud {

namespace {

bool blank(const std::optional<std::string>& value) {
  // all_of is true for an empty text, so that is blank too. The lambda takes unsigned char because
  // isspace is undefined for negative values.
  return !value || std::all_of(value->begin(), value->end(),
                               [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

CloudPathResolver::CloudPathResolver(app::StoredSettings& settings,
                                     std::map<std::string, std::string> properties,
                                     std::filesystem::path base_dir)
    : settings_(settings), properties_(std::move(properties)), base_dir_(std::move(base_dir)) {}

std::optional<std::string> CloudPathResolver::stored_value() { return settings_.get(kStoredKey); }

std::optional<std::string> CloudPathResolver::property_value() const {
  const auto found = properties_.find(kPropertyKey);
  if (found == properties_.end()) return std::nullopt;
  return found->second;
}

CloudPathResolver::Source CloudPathResolver::source() {
  if (!blank(stored_value())) return Source::kStoredSetting;
  if (!blank(property_value())) return Source::kStartProperty;
  return Source::kDefault;
}

std::filesystem::path CloudPathResolver::resolve_path() {
  std::filesystem::path path;
  // Must try the same places in the same order as source(), since describe() takes the path from
  // here and its origin from there.
  if (auto stored = stored_value(); !blank(stored)) {
    path = *stored;
  } else if (auto property = property_value(); !blank(property)) {
    path = *property;
  } else {
    path = kDefaultName;
  }
  // With base /data, "a/./b" gives /data/a/b and "../up" gives /up. Normalising works on the text
  // alone, so the path need not exist and symbolic links are not followed.
  return (path.is_absolute() ? path : base_dir_ / path).lexically_normal();
}

std::filesystem::path CloudPathResolver::ensure_directory() {
  const std::filesystem::path path = resolve_path();
  // The result is false for a directory that already exists, whose permissions are then left
  // alone. Of several directories made at once, only the last is set to 0700.
  if (std::filesystem::create_directories(path)) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  return path;
}

std::string CloudPathResolver::describe() {
  const Source from = source();
  const std::string where =
      from == Source::kStoredSetting   ? "stored setting " + std::string(kStoredKey)
      : from == Source::kStartProperty ? "start property " + std::string(kPropertyKey)
                                       : "default name under " + base_dir_.string();
  return "Cloud files directory: " + resolve_path().string() + " (from " + where + ")";
}

}  // namespace pacenet::cloud
