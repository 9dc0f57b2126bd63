#pragma once
// Files only the relay's user may read or change (generated passwords, their hashes, the SSH
// host key).
//
// Thread-safety: two writers of one path at once are not supported.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pacenet::ops {

// Writes `text` to `file` with mode 0600: whole under a temporary name beside it, synced, then
// renamed over `file`, so a crash leaves the old file or the new one, never part of one.
// Returns why it could not (the system's words) or nothing on success; nothing is left behind
// on failure.
std::optional<std::string> write_private_file(const std::filesystem::path& file,
                                              std::string_view text);

}  // namespace pacenet::ops
