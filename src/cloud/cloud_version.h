#pragma once
// CloudVersion: the program version the cloud service offers, and its two comparisons with the
// running version: a newer release (a higher major or minor part) and a newer patch of the same
// release. Parts compare as numbers, one by one from the first (1.10.0 is newer than 1.9.7).

#include <optional>
#include <string>
#include <string_view>

#include "timing/model/app_info.h"

namespace pacenet::cloud {

class CloudVersion {
 public:
  // How many parts a version text must have.
  static constexpr std::size_t kParts = 3;

  // The version in `text`: its first three dotted decimal parts (a suffix from
  // timing::DottedVersion::kMarker on, and parts after the third, are not read). None when the
  // text has fewer than three parts or a part that is not a decimal number.
  static std::optional<CloudVersion> parse(std::string_view text);

  explicit CloudVersion(timing::DottedVersion version) : version_(std::move(version)) {}

  // A higher major part, or the same major and a higher minor part.
  bool is_newer_release_than(const timing::DottedVersion& running) const;
  // The same major and minor parts and a higher patch part.
  bool is_newer_patch_than(const timing::DottedVersion& running) const;
  // Either of the two.
  bool is_newer_than(const timing::DottedVersion& running) const {
    return is_newer_release_than(running) || is_newer_patch_than(running);
  }

  const timing::DottedVersion& version() const { return version_; }
  std::string to_string() const { return version_.to_string(); }

  friend bool operator==(const CloudVersion&, const CloudVersion&) = default;

 private:
  timing::DottedVersion version_;
};

}  // namespace pacenet::cloud
