/*
 * Reads a dotted text into a three-part version and compares it with the running one, release
 * parts and patch part separately, so that at most one of the two comparisons holds for a pair.
 */
#include "cloud/cloud_version.h"

#include <stdexcept>

namespace pacenet::cloud {

std::optional<CloudVersion> CloudVersion::parse(std::string_view text) {
  try {
    timing::DottedVersion version = timing::DottedVersion::parse(text, kParts);
    if (version.parts().size() < kParts) return std::nullopt;
    return CloudVersion(std::move(version));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

bool CloudVersion::is_newer_release_than(const timing::DottedVersion& running) const {
  // The patch part is left out here: 1.9.8 against 1.9.7 compares 1.9 with 1.9 and is no newer
  // release.
  const timing::DottedVersion offered{version_.part(0), version_.part(1)};
  const timing::DottedVersion current{running.part(0), running.part(1)};
  return offered > current;
}

bool CloudVersion::is_newer_patch_than(const timing::DottedVersion& running) const {
  return version_.part(0) == running.part(0) && version_.part(1) == running.part(1) &&
         version_.part(2) > running.part(2);
}

}  // namespace pacenet::cloud
