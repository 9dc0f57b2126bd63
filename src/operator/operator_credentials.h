#pragma once
// OperatorCredentials: the operators who may log in to an operator interface, each a user name
// with a role and a PasswordHash. Only hashes are kept in memory.
//
// Where they come from (load()):
//  - a settings key of the caller's choosing lists them as "name:role:secret" entries separated
//    by commas; the secret is a password or a PasswordHash text (pbkdf2-sha256$...), and runs to
//    the end of its entry, so it may hold ':' but not ',';
//  - when that key is absent or blank, the caller's default accounts get passwords generated at
//    the first start and written to a file in the configuration directory (mode 0600, lines
//    "name=password"); later starts read them from that file, so they stay the same until the
//    file is removed. Only the file's location is logged, never a password.
//    Their hashes are kept beside it (hash_file_of(), mode 0600) with the SHA-256 of the
//    password file's content, so a start derives them only when that file has changed. A hash
//    file that is not the relay's user's alone (another owner, a wider mode), or that was made
//    from other content or with other iterations, or that cannot be read, is not used: the
//    hashes are derived and the file written again, atomically.
// There is no built-in password.
//
// Thread-safety: immutable after construction; safe for concurrent use.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/setting_doc.h"
#include "operator/password_hash.h"

namespace pacenet::ops {

struct OperatorAccount {
  std::string name;
  std::string role;
  friend bool operator==(const OperatorAccount&, const OperatorAccount&) = default;
};

class OperatorCredentials {
 public:
  struct User {
    OperatorAccount account;
    PasswordHash hash;
  };

  // Length of a generated password (letters and digits).
  static constexpr std::size_t kGeneratedLength = 20;

  // Throws std::invalid_argument for no users, an empty or repeated name, or an empty role.
  explicit OperatorCredentials(std::vector<User> users);

  // The users listed under `key` in `settings` or, when none are, the `defaults` with generated
  // passwords kept in `config_dir` / `file_name` (see the header comment). Throws
  // app::AppConfigError naming `key` for a bad entry, std::runtime_error naming the file when it
  // cannot be read or written, std::invalid_argument for no defaults.
  static OperatorCredentials load(const std::map<std::string, std::string>& settings,
                                  const std::string& key, const std::filesystem::path& config_dir,
                                  const std::string& file_name,
                                  const std::vector<OperatorAccount>& defaults,
                                  std::uint32_t iterations = PasswordHash::kDefaultIterations);

  // The entries of a setting's text (see the header comment). Throws app::AppConfigError naming
  // `key` (never the secret) for an entry that is not name:role:secret or a bad hash text.
  static std::vector<User> parse_users(const std::string& key, std::string_view text,
                                       std::uint32_t iterations = PasswordHash::kDefaultIterations);

  // The passwords of `accounts` from `file`, generating (and writing) the ones it lacks; the file
  // is made with mode 0600 and a wider mode is narrowed with a warning. Returns name -> password.
  static std::map<std::string, std::string> generated_passwords(
      const std::filesystem::path& file, const std::vector<OperatorAccount>& accounts);

  // Where the hashes of the passwords in `password_file` are kept.
  static std::filesystem::path hash_file_of(const std::filesystem::path& password_file);

  // The documentation of a users key.
  static app::SettingDoc documented_key(const std::string& key, const std::string& meaning);

  // The role of the user whose name and password both match exactly, or none. The time taken
  // does not tell whether the name exists.
  std::optional<std::string> authenticate(std::string_view user, std::string_view password) const;

  std::vector<OperatorAccount> accounts() const;
  // The file of generated passwords, when they came from one.
  const std::optional<std::filesystem::path>& generated_file() const { return generated_file_; }

 private:
  std::vector<User> users_;
  std::vector<std::string> name_digests_;  // SHA-256 of each user's name, in users_ order
  PasswordHash unknown_user_hash_;         // checked when no name matches, so a miss costs the same
  std::optional<std::filesystem::path> generated_file_;
};

}  // namespace pacenet::ops
