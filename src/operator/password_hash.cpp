#include "operator/password_hash.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <limits>
#include <stdexcept>

namespace pacenet::ops {
namespace {

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::uint8_t> from_hex(std::string_view text, std::size_t expected, const char* what) {
  if (text.size() != expected * 2) {
    throw std::invalid_argument(
        fmt::format("password hash: the {} must be {} hex digits", what, expected * 2));
  }
  std::vector<std::uint8_t> bytes(expected);
  for (std::size_t i = 0; i < expected; ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      throw std::invalid_argument(fmt::format("password hash: the {} is not hex digits", what));
    }
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

bool derive(std::string_view password, const std::vector<std::uint8_t>& salt,
            std::uint32_t iterations, std::vector<std::uint8_t>& key) {
  key.assign(PasswordHash::kKeyBytes, 0);
  if (password.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(key.size()), key.data()) == 1;
}

void check_iterations(std::uint32_t iterations) {
  if (iterations < PasswordHash::kMinIterations || iterations > PasswordHash::kMaxIterations) {
    throw std::invalid_argument(fmt::format("password hash: {} iterations is outside {}..{}",
                                            iterations, PasswordHash::kMinIterations,
                                            PasswordHash::kMaxIterations));
  }
}

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes from OpenSSL");
  }
  return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PasswordHash PasswordHash::create(std::string_view password, std::uint32_t iterations) {
  check_iterations(iterations);
  std::vector<std::uint8_t> salt = random_bytes(kSaltBytes);
  std::vector<std::uint8_t> key;
  if (!derive(password, salt, iterations, key)) {
    throw std::runtime_error("password hash: OpenSSL could not derive the key");
  }
  return PasswordHash(iterations, std::move(salt), std::move(key));
}

PasswordHash PasswordHash::unmatchable(std::uint32_t iterations) {
  check_iterations(iterations);
  return PasswordHash(iterations, random_bytes(kSaltBytes), random_bytes(kKeyBytes));
}

bool PasswordHash::looks_like_hash(std::string_view text) {
  return text.size() > kMethod.size() && text.substr(0, kMethod.size()) == kMethod &&
         text[kMethod.size()] == '$';
}

PasswordHash PasswordHash::parse(std::string_view text) {
  if (!looks_like_hash(text)) {
    throw std::invalid_argument(fmt::format("password hash: not of the form {}$...", kMethod));
  }
  std::string_view rest = text.substr(kMethod.size() + 1);
  const std::size_t first = rest.find('$');
  const std::size_t second = first == std::string_view::npos ? first : rest.find('$', first + 1);
  if (second == std::string_view::npos || rest.find('$', second + 1) != std::string_view::npos) {
    throw std::invalid_argument(
        fmt::format("password hash: expected {}$iterations$salt$key", kMethod));
  }
  const std::string_view count_text = rest.substr(0, first);
  std::uint32_t iterations = 0;
  const auto [end, error] =
      std::from_chars(count_text.data(), count_text.data() + count_text.size(), iterations);
  if (error != std::errc{} || end != count_text.data() + count_text.size() || count_text.empty()) {
    throw std::invalid_argument("password hash: the iteration count is not a decimal number");
  }
  check_iterations(iterations);
  auto salt = from_hex(rest.substr(first + 1, second - first - 1), kSaltBytes, "salt");
  auto key = from_hex(rest.substr(second + 1), kKeyBytes, "key");
  return PasswordHash(iterations, std::move(salt), std::move(key));
}

std::string PasswordHash::to_string() const {
  return fmt::format("{}${}${}${}", kMethod, iterations_, to_hex(salt_), to_hex(key_));
}

bool PasswordHash::verify(std::string_view password) const noexcept {
  try {
    std::vector<std::uint8_t> key;
    if (!derive(password, salt_, iterations_, key)) return false;
    return key.size() == key_.size() && CRYPTO_memcmp(key.data(), key_.data(), key.size()) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace pacenet::ops
