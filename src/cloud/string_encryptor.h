#pragma once
// StringEncryptor: password-based encryption of short texts kept at rest (the cloud login token).
//
// Each value gets a fresh random 16-byte salt and 12-byte nonce; the key is derived from the
// password with PBKDF2-HMAC-SHA256 over the salt, and the text is sealed with AES-256-GCM. The
// stored form is "pbe1:<iterations>:<base64 of salt, nonce, cipher text and 16-byte tag>"; the
// prefix and iteration count are authenticated too. A wrong password or any change to the value
// makes decrypt() throw StringEncryptionError; it never returns garbage.
//
// Derivation is deliberately slow, so each derived key is kept in a small cache by salt and
// iteration count: the token decrypted on every request is derived once.
//
// The password is a setting of its own, kept out of the database that holds what it protects:
// load_or_create_password() reads it from a file readable by the owner only, making the file with
// a random password on the first start.
//
// Thread-safety: every method may be called from any thread at the same time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pacenet::cloud {

class StringEncryptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StringEncryptor {
 public:
  static constexpr std::uint32_t kDefaultIterations = 310'000;
  static constexpr std::string_view kPrefix = "pbe1";

  // REQUIRES: `password` is not empty, iterations >= 1 (throws std::invalid_argument otherwise).
  explicit StringEncryptor(std::string password, std::uint32_t iterations = kDefaultIterations);
  // Wipes the password and the cached keys.
  ~StringEncryptor();
  StringEncryptor(const StringEncryptor&) = delete;
  StringEncryptor& operator=(const StringEncryptor&) = delete;

  // The sealed form of `plain`; a new salt and nonce every call. Throws StringEncryptionError when
  // OpenSSL fails.
  std::string encrypt(std::string_view plain) const;
  // The text sealed in `stored`. Throws StringEncryptionError when `stored` is not of the form
  // above, was sealed with another password, or was changed.
  std::string decrypt(std::string_view stored) const;

  // The password in `file` (its first line). A missing file is made, with its directory, holding a
  // new random password, mode 0600. A file that others may read is narrowed to 0600 (and a warning
  // logged). Throws StringEncryptionError when the file cannot be read or written, or is empty.
  static std::string load_or_create_password(const std::filesystem::path& file);

  std::uint32_t iterations() const { return iterations_; }
  // How many keys were derived so far (for tests of the cache).
  std::size_t derivations() const;

 private:
  std::string derive_key(const std::string& salt, std::uint32_t iterations) const;

  std::string password_;
  const std::uint32_t iterations_;

  mutable std::mutex mutex_;
  // (iterations, salt) → key; guarded by mutex_; bounded by kCachedKeys.
  mutable std::map<std::pair<std::uint32_t, std::string>, std::string> keys_;
  mutable std::size_t derivations_ = 0;  // guarded by mutex_
};

}  // namespace pacenet::cloud
