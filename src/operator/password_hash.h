#pragma once
// PasswordHash: a password kept as PBKDF2-HMAC-SHA256 of a random salt, never as the password
// itself. Its text form names the method and carries everything needed to check a password:
//
//   pbkdf2-sha256$<iterations>$<salt, hex>$<derived key, hex>
//
// so a hash may be written into relay.properties in place of a password. verify() compares in
// constant time (the time does not depend on where an offered password's key first differs).
//
// Thread-safety: immutable after construction; safe for concurrent use.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::ops {

class PasswordHash {
 public:
  static constexpr std::string_view kMethod = "pbkdf2-sha256";
  static constexpr std::uint32_t kDefaultIterations = 100'000;
  // Bounds of a parsed text: fewer iterations would make the hash cheap to attack, more would
  // let a configured text stall every login.
  static constexpr std::uint32_t kMinIterations = 1'000;
  static constexpr std::uint32_t kMaxIterations = 10'000'000;
  static constexpr std::size_t kSaltBytes = 16;
  static constexpr std::size_t kKeyBytes = 32;

  // A hash of `password` with a new random salt. Throws std::runtime_error when OpenSSL cannot
  // give random bytes or derive the key, std::invalid_argument for iterations out of bounds.
  static PasswordHash create(std::string_view password,
                             std::uint32_t iterations = kDefaultIterations);
  // A hash that no password gives (its key is random, not derived), so it costs nothing to make;
  // verify() against it takes as long as against a real one. For checking an unknown name.
  // Throws as create() does.
  static PasswordHash unmatchable(std::uint32_t iterations = kDefaultIterations);
  // Reads the text form. Throws std::invalid_argument (not naming any secret) for a text that
  // is not one.
  static PasswordHash parse(std::string_view text);
  // Whether `text` starts like the text form (then parse() decides whether it is a good one).
  static bool looks_like_hash(std::string_view text);

  std::string to_string() const;
  // Whether `password` gives this hash. Never throws; a failure of OpenSSL counts as no match.
  bool verify(std::string_view password) const noexcept;

  std::uint32_t iterations() const { return iterations_; }

 private:
  PasswordHash(std::uint32_t iterations, std::vector<std::uint8_t> salt,
               std::vector<std::uint8_t> key)
      : iterations_(iterations), salt_(std::move(salt)), key_(std::move(key)) {}

  std::uint32_t iterations_;
  std::vector<std::uint8_t> salt_;
  std::vector<std::uint8_t> key_;
};

// `count` random bytes from OpenSSL's generator; throws std::runtime_error when it fails.
std::vector<std::uint8_t> random_bytes(std::size_t count);

// Whether `a` equals `b`, in a time that depends on their lengths only.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace pacenet::ops
