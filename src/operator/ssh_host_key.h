#pragma once
// SshHostKey: the SSH console's host key, kept in a file so clients see the same key at every
// start. A missing file is made with a new Ed25519 key, mode 0600, written whole under a
// temporary name first; a file that others may read is narrowed to 0600 with a warning.
//
// Thread-safety: ensure_file() may run on any thread; two at once on one path is not supported.

#include <filesystem>
#include <stdexcept>

namespace pacenet::ops {

class SshConsoleException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SshHostKey {
 public:
  // Makes sure `file` holds a private key that libssh reads. Returns true when it was made now.
  // Throws SshConsoleException naming the file when it cannot be made, read or narrowed.
  static bool ensure_file(const std::filesystem::path& file);
};

}  // namespace pacenet::ops
