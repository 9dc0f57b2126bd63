// Encryption of stored texts: round trips, fresh salt and nonce per value, refusal of a wrong
// password and of every kind of change to a value, the key cache, and the password file.

#include "cloud/string_encryptor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace pacenet::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A low count keeps each key derivation quick. The number also appears in the encrypted text, so
// the literals "pbe1:1000:" and "pbe1:1001:" in the tests below have to change with it.
constexpr std::uint32_t kFewIterations = 1'000;

// The mask drops the file type bits, so the result compares directly with 0600. `info` starts
// zeroed, and a failed stat is reported and yields 0 instead of an indeterminate value.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(StringEncryptorTest, DecryptsWhatItEncrypted) {
  const StringEncryptor encryptor("password", kFewIterations);
  // The last text needs its explicit length of 8: built from the pointer alone, it would end at
  // the leading NUL and merely repeat the empty case.
  for (const std::string& plain :
       {std::string(), std::string("token-123"), std::string("Zürich → 東京"),
        std::string(10'000, 'x'), std::string("\0binary\xff", 8)}) {
    const std::string sealed = encryptor.encrypt(plain);
    EXPECT_TRUE(sealed.starts_with("pbe1:1000:")) << sealed;
    // Every string contains the empty string, so this check would fail for the empty text.
    if (!plain.empty()) {
      EXPECT_THAT(sealed, Not(HasSubstr(plain)));
    }
    EXPECT_EQ(encryptor.decrypt(sealed), plain);
  }
}

TEST(StringEncryptorTest, EachValueHasItsOwnSaltAndNonce) {
  const StringEncryptor encryptor("password", kFewIterations);
  EXPECT_NE(encryptor.encrypt("same"), encryptor.encrypt("same"));
}

TEST(StringEncryptorTest, AnotherPasswordOrIterationCountCannotDecrypt) {
  const StringEncryptor encryptor("password", kFewIterations);
  const std::string sealed = encryptor.encrypt("token-123");
  const StringEncryptor other("Password", kFewIterations);
  EXPECT_THROW(other.decrypt(sealed), StringEncryptionError);
  // The iteration count travels with the value: another setting still reads old values.
  const StringEncryptor slower("password", 2'000);
  EXPECT_EQ(slower.decrypt(sealed), "token-123");
}

TEST(StringEncryptorTest, AnyChangeToAStoredValueIsRefused) {
  const StringEncryptor encryptor("password", kFewIterations);
  const std::string sealed = encryptor.encrypt("token-123");
  // "pbe1:" takes up indexes 0 to 4, so the search from 5 finds the colon after the iteration
  // count. With "pbe1:1000:" that colon is at 9 and `data` is 10.
  const std::size_t data = sealed.find(':', 5) + 1;  // first base64 character
  struct Case {
    const char* name;
    std::string stored;
  };
  // The replacement differs from the old character and stays within the base64 alphabet, so the
  // refusal cannot come from an illegal character.
  const auto flipped = [&](std::size_t at) {
    std::string copy = sealed;
    copy[at] = copy[at] == 'A' ? 'B' : 'A';
    return copy;
  };
  // Four base64 characters carry three bytes, so offset 24 starts at byte 18 of the data and
  // offset 40 at byte 30. The offsets depend on the lengths of the fields before them. The "cut
  // short" case removes one whole group of four characters, and the "iteration count" case leaves
  // the data itself untouched.
  const std::vector<Case> cases = {
      {"salt", flipped(data + 1)},
      {"nonce", flipped(data + 24)},
      {"cipher text", flipped(data + 40)},
      {"tag", flipped(sealed.size() - 8)},
      {"iteration count", "pbe1:1001:" + sealed.substr(data)},
      {"prefix", "pbe2" + sealed.substr(4)},
      {"cut short", sealed.substr(0, sealed.size() - 4)},
      {"no base64", "pbe1:1000:!!!!"},
      {"plain text", "token-123"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(encryptor.decrypt(c.stored), StringEncryptionError) << c.name;
  }
}

TEST(StringEncryptorTest, AKeyIsDerivedOncePerValue) {
  const StringEncryptor encryptor("password", kFewIterations);
  const std::string sealed = encryptor.encrypt("token-123");
  EXPECT_EQ(encryptor.derivations(), 1u);
  // The stored value brings back the salt it was encrypted with, so the key from encrypt() serves
  // all five calls. The next encrypt() draws a new salt and needs a second derivation.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(encryptor.decrypt(sealed), "token-123");
  EXPECT_EQ(encryptor.derivations(), 1u);
  encryptor.encrypt("another");
  EXPECT_EQ(encryptor.derivations(), 2u);
}

TEST(StringEncryptorTest, RefusesAnEmptyPassword) {
  EXPECT_THROW(StringEncryptor("", kFewIterations), std::invalid_argument);
  // An iteration count of zero is refused by the constructor as well, with the same exception
  // type.
  EXPECT_THROW(StringEncryptor("x", 0), std::invalid_argument);
}

TEST(StringEncryptorPasswordFileTest, IsMadeOwnerOnlyOnFirstUseAndReadAfterwards) {
  test::TempDir dir;
  // The test does not create "config" itself; the call is expected to make the directory along
  // with the file.
  const auto file = dir.path() / "config" / "token.key";
  const std::string made = StringEncryptor::load_or_create_password(file);
  EXPECT_GE(made.size(), 40u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(StringEncryptor::load_or_create_password(file), made);

  const auto other = dir.path() / "other.key";
  // A second path gives a different password, which rules out a fixed default.
  EXPECT_NE(StringEncryptor::load_or_create_password(other), made);
}

TEST(StringEncryptorPasswordFileTest, AFileOthersMayReadIsNarrowedAndAnEmptyOneRefused) {
  test::TempDir dir;
  const auto file = dir.path() / "token.key";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // mode is changed and the file is read. The trailing newline must not become part of the
  // password.
  std::ofstream(file) << "chosen by hand\n";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(StringEncryptor::load_or_create_password(file), "chosen by hand");
  EXPECT_EQ(mode_of(file), 0600u);

  const auto empty = dir.path() / "empty.key";
  std::ofstream(empty) << "\n";
  // A lone newline counts as empty once the line end is removed. A directory in place of the file
  // must raise the same exception type.
  EXPECT_THROW(StringEncryptor::load_or_create_password(empty), StringEncryptionError);
  EXPECT_THROW(StringEncryptor::load_or_create_password(dir.path()), StringEncryptionError);
}

}  // namespace
}  // namespace pacenet::cloud
