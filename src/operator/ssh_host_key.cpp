#include "operator/ssh_host_key.h"

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "operator/private_file.h"
#include "runtime/logging.h"

namespace pacenet::ops {
namespace {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

}  // namespace

bool SshHostKey::ensure_file(const std::filesystem::path& file) {
  auto& logger = runtime::get_logger("ops.ssh");
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    if ((info.st_mode & 077) != 0) {
      logger.warning(
          fmt::format("SSH host key {} could be read by other users; its mode is now "
                      "0600",
                      file.string()));
      if (::chmod(file.c_str(), 0600) != 0) {
        throw SshConsoleException(fmt::format("cannot narrow the mode of the SSH host key {}: {}",
                                              file.string(), std::strerror(errno)));
      }
    }
    ssh_key loaded = nullptr;
    if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &loaded) != SSH_OK) {
      throw SshConsoleException(
          fmt::format("the SSH host key {} cannot be read as a private key", file.string()));
    }
    ssh_key_free(loaded);
    return false;
  }
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  ssh_key generated = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &generated) != SSH_OK) {
    throw SshConsoleException("cannot generate an SSH host key");
  }
  KeyHandle key(generated);
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK) {
    throw SshConsoleException("cannot encode the SSH host key");
  }
  std::string content(text);
  ssh_string_free_char(text);
  if (content.empty() || content.back() != '\n') content += '\n';
  if (const auto reason = write_private_file(file, content)) {
    throw SshConsoleException(
        fmt::format("cannot write the SSH host key {}: {}", file.string(), *reason));
  }
  logger.information(fmt::format("New SSH host key written to {}", file.string()));
  return true;
}

}  // namespace pacenet::ops
