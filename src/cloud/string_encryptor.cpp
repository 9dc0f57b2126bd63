/*
 * Seals short texts under a password, opens them again, and obtains that password from a file.
 * encrypt() draws a salt and nonce, has derive_key() turn password and salt into an AES key, and
 * joins header, salt, nonce, cipher text and tag into one string. decrypt() cuts that string apart
 * at the same offsets and feeds the same header bytes to the cipher, so the two must change
 * together. Both go through the key cache, which a mutex guards. load_or_create_password() needs
 * no object, as its result is meant for the constructor.
 */
#include "cloud/string_encryptor.h"

#include <Poco/Logger.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "runtime/logging.h"

namespace pacenet::cloud {

namespace {

// decrypt() finds the parts of a sealed value by these sizes alone, as the stored text does not
// record them. Changing one makes values that are already stored unreadable.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kCachedKeys = 16;
// A password file made on first start holds this many random bytes, in base64.
constexpr std::size_t kGeneratedPasswordBytes = 32;

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes returns 1 on success only; going on after a failure would use the zero-filled
  // string as salt, nonce or password.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw StringEncryptionError("no random bytes from OpenSSL");
  }
  return bytes;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 32 bytes give 4 * (34 / 3) = 44.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) throw StringEncryptionError("not base64");
  std::string bytes(3 * text.size() / 4, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) throw StringEncryptionError("not base64");
  // EVP_DecodeBlock counts the padding as zero bytes, so they are cut off here: "TQ==" decodes to
  // 3 bytes, of which 3 - 2 = 1 is real.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(n) - padding);
  return bytes;
}

// Owns one OpenSSL cipher context, so that it is freed on the paths that throw too. Not copyable,
// as two owners would free it twice.
struct CipherContext {
  CipherContext() : context(EVP_CIPHER_CTX_new()) {
    if (context == nullptr) throw StringEncryptionError("no cipher context from OpenSSL");
  }
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* context;
};

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

void wipe(std::string& text) {
  // OPENSSL_cleanse is used because the compiler may drop an ordinary overwrite of memory that is
  // not read again. It must come before clear(), which only resets the length.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Shared by the failures after the prefix check in decrypt(): a bad count, bad base64, too few
// bytes or a tag that does not match. The caller cannot tell them apart.
const std::string kUnreadable =
    "the stored value cannot be decrypted (wrong encryption password, or the value was changed)";

}  // namespace

StringEncryptor::StringEncryptor(std::string password, std::uint32_t iterations)
    : password_(std::move(password)), iterations_(iterations) {
  if (password_.empty()) throw std::invalid_argument("the encryption password is empty");
  if (iterations_ == 0) throw std::invalid_argument("PBKDF2 needs at least one iteration");
}

StringEncryptor::~StringEncryptor() {
  wipe(password_);
  // The map would free its strings without overwriting them, so each key is wiped first.
  for (auto& [salt, key] : keys_) wipe(key);
}

std::size_t StringEncryptor::derivations() const {
  std::lock_guard lock(mutex_);
  return derivations_;
}

std::string StringEncryptor::derive_key(const std::string& salt, std::uint32_t iterations) const {
  // The count is part of the cache key because the same salt gives a different key under another
  // number of iterations.
  const auto id = std::make_pair(iterations, salt);
  {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find(id);
    if (found != keys_.end()) return found->second;
  }
  // Derived outside the lock: it takes a while, and other values need not wait for it.
  std::string key(kKeyBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password_.data(), static_cast<int>(password_.size()), bytes_of(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    throw StringEncryptionError("key derivation failed");
  }
  std::lock_guard lock(mutex_);
  // Two threads that miss the same key both derive it and both count here; emplace() then keeps
  // the entry that is already there, which holds the same bytes.
  ++derivations_;
  // Makes room by dropping the first entry in map order, that is the lowest iteration count and
  // then the lowest salt, not the oldest. A dropped key is simply derived again when needed.
  if (keys_.size() >= kCachedKeys) {
    wipe(keys_.begin()->second);
    keys_.erase(keys_.begin());
  }
  keys_.emplace(id, key);
  return key;
}

std::string StringEncryptor::encrypt(std::string_view plain) const {
  const std::string salt = random_bytes(kSaltBytes);
  const std::string nonce = random_bytes(kNonceBytes);
  std::string key = derive_key(salt, iterations_);
  const std::string header = std::string(kPrefix) + ":" + std::to_string(iterations_) + ":";

  CipherContext cipher;
  // Sized up front, with the cipher text as long as the plain text: 20 bytes of text give 16 + 12
  // + 20 + 16 = 64 bytes, or 88 characters of base64.
  std::string sealed = salt + nonce;
  sealed.resize(salt.size() + nonce.size() + plain.size() + kTagBytes);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data()) + salt.size() + nonce.size();
  int length = 0;
  int final_length = 0;
  // The order matters: cipher, nonce length, then key and nonce. The update with a null output
  // only authenticates the header; the next one encrypts and overwrites `length`, so the tag lands
  // right behind the cipher text. The tag exists only after the final call.
  const bool ok =
      EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_EncryptInit_ex(cipher.context, nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      EVP_EncryptUpdate(cipher.context, nullptr, &length, bytes_of(header),
                        static_cast<int>(header.size())) == 1 &&
      EVP_EncryptUpdate(cipher.context, out, &length, bytes_of(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(cipher.context, out + length, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out + length + final_length) == 1;
  // Wiped before the check so that a failure leaves no copy either. This is the caller's copy; the
  // cached key stays.
  wipe(key);
  if (!ok) throw StringEncryptionError("encryption failed");
  return header + base64_encode(sealed);
}

std::string StringEncryptor::decrypt(std::string_view stored) const {
  // pbe1:<iterations>:<base64>
  const std::size_t first = stored.find(':');
  // Without a first colon `second` becomes npos as well, so one test below covers both missing
  // separators.
  const std::size_t second = first == std::string_view::npos ? first : stored.find(':', first + 1);
  if (second == std::string_view::npos || stored.substr(0, first) != kPrefix) {
    throw StringEncryptionError("the stored value is not an encrypted value of this program");
  }
  const std::string_view count = stored.substr(first + 1, second - first - 1);
  std::uint32_t iterations = 0;
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), iterations);
  // The whole field must be a number from 1 to 4294967295: an empty field, "12x" and a larger
  // number are refused. The count comes from the value, so texts sealed under another setting
  // still open.
  if (error != std::errc() || end != count.data() + count.size() || iterations == 0) {
    throw StringEncryptionError(kUnreadable);
  }
  std::string sealed;
  try {
    sealed = base64_decode(stored.substr(second + 1));
  } catch (const StringEncryptionError&) {
    throw StringEncryptionError(kUnreadable);
  }
  // An empty text still has 16 + 12 + 16 = 44 bytes; anything shorter would make the subtraction
  // for `text_bytes` wrap around.
  if (sealed.size() < kSaltBytes + kNonceBytes + kTagBytes)
    throw StringEncryptionError(kUnreadable);
  // Taken from the stored text as it stands, second colon included, because the tag covers exactly
  // these bytes.
  const std::string header(stored.substr(0, second + 1));
  const std::string salt = sealed.substr(0, kSaltBytes);
  const std::string_view nonce = std::string_view(sealed).substr(kSaltBytes, kNonceBytes);
  const std::size_t text_bytes = sealed.size() - kSaltBytes - kNonceBytes - kTagBytes;
  const std::string_view cipher_text =
      std::string_view(sealed).substr(kSaltBytes + kNonceBytes, text_bytes);
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  std::string key = derive_key(salt, iterations);

  CipherContext cipher;
  std::string plain(text_bytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int length = 0;
  int final_length = 0;
  // Mirrors encrypt(), except that the expected tag must be set before the final call, which is
  // where it is compared.
  const bool ok =
      EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(cipher.context, nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      EVP_DecryptUpdate(cipher.context, nullptr, &length, bytes_of(header),
                        static_cast<int>(header.size())) == 1 &&
      EVP_DecryptUpdate(cipher.context, out, &length, bytes_of(cipher_text),
                        static_cast<int>(cipher_text.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(cipher.context, out + length, &final_length) == 1;
  wipe(key);
  if (!ok) {
    // The update has already written decrypted bytes that failed authentication; they must not
    // reach the caller.
    wipe(plain);
    throw StringEncryptionError(kUnreadable);
  }
  plain.resize(static_cast<std::size_t>(length + final_length));
  return plain;
}

std::string StringEncryptor::load_or_create_password(const std::filesystem::path& file) {
  Poco::Logger& log = runtime::get_logger("cloud.crypto");
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    // O_EXCL lets only one of several starting processes make the file. The others get EEXIST and
    // go on to read the winner's password. A directory that could not be made shows up here as a
    // failed open.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string password = base64_encode(random_bytes(kGeneratedPasswordBytes)) + "\n";
      const bool written =
          ::write(fd, password.data(), password.size()) == static_cast<ssize_t>(password.size()) &&
          ::fsync(fd) == 0;
      ::close(fd);
      // A partly written file is removed, since the next start would otherwise take its contents
      // for the password.
      if (!written) {
        std::filesystem::remove(file, error);
        throw StringEncryptionError("cannot write the encryption password file " + file.string());
      }
      log.information("Made a new encryption password file %s", file.string());
    } else if (errno != EEXIST) {
      throw StringEncryptionError("cannot make the encryption password file " + file.string() +
                                  ": " + std::strerror(errno));
    }
  }
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw StringEncryptionError("the encryption password file " + file.string() +
                                " is not a readable file");
  }
  // Tests the group and other bits: 0640 & 077 is 040, so the mode is narrowed, while 0600 gives 0
  // and is left alone.
  if ((info.st_mode & 077) != 0) {
    if (::chmod(file.c_str(), 0600) != 0) {
      throw StringEncryptionError("cannot narrow the mode of " + file.string() + " to 0600");
    }
    log.warning("The encryption password file %s could be read by others; its mode is now 0600",
                file.string());
  }
  std::ifstream in(file);
  std::string password;
  if (!in || !std::getline(in, password)) {
    throw StringEncryptionError("cannot read the encryption password file " + file.string());
  }
  // Drops what an editor may leave at the end of the line, such as the '\r' of a CRLF ending.
  // Leading spaces and other characters remain part of the password.
  while (!password.empty() && (password.back() == '\r' || password.back() == ' ')) {
    password.pop_back();
  }
  if (password.empty()) {
    throw StringEncryptionError("the encryption password file " + file.string() + " is empty");
  }
  return password;
}

}  // namespace pacenet::cloud
