/*
 * Tests salted PBKDF2 password hashes: creating them, verifying offered passwords against them,
 * and turning them into text and back. The text has four fields split by "$": scheme, iterations,
 * salt and key. Parsing must accept what to_string gives and refuse malformed fields, so that a
 * damaged text ends in an exception and not in a hash.
 */
#include "operator/password_hash.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace pacenet::ops {
namespace {

constexpr std::uint32_t kFast = PasswordHash::kMinIterations;

TEST(PasswordHashTest, VerifiesOnlyTheExactPassword) {
  const PasswordHash hash = PasswordHash::create("Secret word", kFast);
  EXPECT_TRUE(hash.verify("Secret word"));
  // Near misses by case, length or trailing white space: nothing is trimmed or folded before the
  // comparison.
  for (const char* wrong : {"", "secret word", "Secret word ", "Secret wor", "Secret word\n"}) {
    EXPECT_FALSE(hash.verify(wrong)) << '"' << wrong << '"';
  }
}

TEST(PasswordHashTest, TextFormRoundTripsAndHidesThePassword) {
  const PasswordHash hash = PasswordHash::create("hunter2", kFast);
  const std::string text = hash.to_string();
  EXPECT_EQ(text.rfind("pbkdf2-sha256$1000$", 0), 0u) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  const PasswordHash again = PasswordHash::parse(text);
  EXPECT_EQ(again.to_string(), text);
  EXPECT_TRUE(again.verify("hunter2"));
  EXPECT_FALSE(again.verify("hunter3"));
}

TEST(PasswordHashTest, EachHashHasItsOwnSalt) {
  // The password and the iterations are equal, so only the salt can make the texts differ.
  EXPECT_NE(PasswordHash::create("same", kFast).to_string(),
            PasswordHash::create("same", kFast).to_string());
}

TEST(PasswordHashTest, AnUnmatchableHashCostsAsMuchAndMatchesNothing) {
  const PasswordHash decoy = PasswordHash::unmatchable(kFast);
  // The same iterations is what makes checking an unknown name cost what a known one does.
  EXPECT_EQ(decoy.iterations(), kFast);
  EXPECT_EQ(PasswordHash::parse(decoy.to_string()).iterations(), kFast);
  for (const char* offered : {"", "password", "unmatchable"}) {
    EXPECT_FALSE(decoy.verify(offered)) << offered;
  }
  // Two decoys differ as well, so their text is no fixed mark.
  EXPECT_NE(decoy.to_string(), PasswordHash::unmatchable(kFast).to_string());
  EXPECT_THROW(PasswordHash::unmatchable(PasswordHash::kMinIterations - 1), std::invalid_argument);
}

TEST(PasswordHashTest, ParseRefusesMalformedTexts) {
  // In hex, 32 characters are a 16-byte salt and 64 are a 32-byte key, the size of a SHA-256
  // result. Most cases below keep these lengths and break one field.
  const std::string salt(32, 'a');
  const std::string key(64, 'b');
  const std::string cases[] = {
      "",
      "plain password",
      "pbkdf2-sha256$",
      "pbkdf2-sha1$1000$" + salt + "$" + key,
      "pbkdf2-sha256$1000$" + salt,
      "pbkdf2-sha256$$" + salt + "$" + key,
      "pbkdf2-sha256$12x$" + salt + "$" + key,
      "pbkdf2-sha256$-5$" + salt + "$" + key,
      "pbkdf2-sha256$10$" + salt + "$" + key,              // too few iterations
      "pbkdf2-sha256$99999999999$" + salt + "$" + key,     // too many
      "pbkdf2-sha256$1000$" + salt.substr(2) + "$" + key,  // short salt
      "pbkdf2-sha256$1000$" + salt + "$" + key + "00",     // long key
      "pbkdf2-sha256$1000$" + salt + "$" + std::string(64, 'g'),
      "pbkdf2-sha256$1000$" + salt + "$" + key + "$extra",
  };
  for (const std::string& text : cases) {
    EXPECT_THROW(PasswordHash::parse(text), std::invalid_argument) << text;
  }
}

TEST(PasswordHashTest, CreateRefusesIterationsOutOfBounds) {
  EXPECT_THROW(PasswordHash::create("x", 1), std::invalid_argument);
  EXPECT_THROW(PasswordHash::create("x", PasswordHash::kMaxIterations + 1), std::invalid_argument);
}

TEST(PasswordHashTest, ConstantTimeEqualComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("operator", "operator"));
  EXPECT_FALSE(constant_time_equal("operator", "operato"));
  EXPECT_FALSE(constant_time_equal("operator", "Operator"));
  // The explicit length of 3 takes in the zero byte and what follows; built from the bare
  // literals, both views would end after "a" and be equal.
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace pacenet::ops
