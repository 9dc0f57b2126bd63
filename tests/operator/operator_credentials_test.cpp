/*
 * Tests how operator accounts come from a configured user list or, when that list is blank, from a
 * generated password file, and how names and passwords then authenticate. The fixture tests first
 * call load() so that the password file and its hash file exist, then alter one of them on disk
 * and load again. Since load() reads both files anew, they are what carries state from one start
 * to the next. A hash of the word "planted", written into the hash file, shows which way a start
 * went: if "planted" authenticates, the kept hashes were reused; if not, they were derived again
 * from the passwords.
 */
#include "operator/operator_credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/app_config.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace pacenet::ops {
namespace {

// The lowest iteration count that PasswordHash accepts keeps the many derivations in these tests
// short.
constexpr std::uint32_t kFast = PasswordHash::kMinIterations;
// Name and role of the accounts that get a generated password. They play no part once users are
// configured, as the first test shows.
const std::vector<OperatorAccount> kDefaults{{"operator", "admin"}, {"viewer", "user"}};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Masks off the file type bits, so the result compares directly with an octal mode such as 0600.
unsigned mode_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(OperatorCredentialsTest, ConfiguredUsersAuthenticateWithTheirRole) {
  const std::string hash = PasswordHash::create("h:a$h", kFast).to_string();
  test::TempDir dir;
  // An entry is split at its first two colons only, so "alice:admin:pa:ss" gives the password
  // "pa:ss". Blanks around entries and the trailing comma are dropped, and a third field in hash
  // form is taken as a hash instead of a plain password.
  const auto credentials =
      OperatorCredentials::load({{"ssh.users", " alice:admin:pa:ss , bob:user:" + hash + ","}},
                                "ssh.users", dir.path(), "passwords.txt", kDefaults, kFast);
  EXPECT_EQ(credentials.accounts(),
            (std::vector<OperatorAccount>{{"alice", "admin"}, {"bob", "user"}}));
  EXPECT_EQ(credentials.authenticate("alice", "pa:ss"), "admin");
  EXPECT_EQ(credentials.authenticate("bob", "h:a$h"), "user");
  EXPECT_EQ(credentials.authenticate("bob", "pa:ss"), std::nullopt);
  // Names must match exactly: neither another case nor a trailing blank is forgiven, although
  // blanks around the configured entry were trimmed.
  EXPECT_EQ(credentials.authenticate("Alice", "pa:ss"), std::nullopt);
  EXPECT_EQ(credentials.authenticate("alice ", "pa:ss"), std::nullopt);
  EXPECT_EQ(credentials.authenticate("nobody", "pa:ss"), std::nullopt);
  EXPECT_EQ(credentials.generated_file(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "passwords.txt"));
}

TEST(OperatorCredentialsTest, BadEntriesNameTheKeyButNotTheSecret) {
  // The entries with a plain password share one word, so a single search shows whether an error
  // message repeats it. A text that starts like a hash but does not parse has to be refused, not
  // taken as a plain password.
  const std::string cases[] = {
      "alice",                                         // no role, no password
      "alice:admin",                                   // no password
      "alice:admin:",                                  // empty password
      ":admin:secretword",                             // empty name
      "alice::secretword",                             // empty role
      "alice:admin:pbkdf2-sha256$1000$zz$zz",          // a hash text that is not one
      "alice:admin:secretword,alice:user:secretword",  // twice
  };
  for (const std::string& text : cases) {
    try {
      OperatorCredentials::parse_users("web.users", text, kFast);
      // Reached only if parse_users returns normally; without this line an accepted bad entry
      // would pass unnoticed.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const app::AppConfigError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("web.users"), std::string::npos) << message;
      EXPECT_EQ(message.find("secretword"), std::string::npos) << message;
    }
  }
}

TEST(OperatorCredentialsTest, WithoutUsersPasswordsAreGeneratedOnceIntoAPrivateFile) {
  test::TempDir dir;
  test::CapturedLog log("ops.credentials");
  // A blank value counts as no users. The "config" directory does not exist yet, so load has to
  // create it as well as the file.
  const auto first = OperatorCredentials::load({{"ssh.users", "  "}}, "ssh.users",
                                               dir.path() / "config", "pw.txt", kDefaults, kFast);
  const auto file = dir.path() / "config" / "pw.txt";
  ASSERT_EQ(first.generated_file(), file);
  EXPECT_EQ(mode_of(file), 0600u);

  // Both names are already in the file, so this call reads the passwords that load generated and
  // makes no new ones.
  const auto passwords = OperatorCredentials::generated_passwords(file, kDefaults);
  ASSERT_EQ(passwords.size(), 2u);
  const std::string& password = passwords.at("operator");
  EXPECT_EQ(password.size(), OperatorCredentials::kGeneratedLength);
  EXPECT_NE(password, passwords.at("viewer"));
  EXPECT_EQ(first.authenticate("operator", password), "admin");
  EXPECT_EQ(first.authenticate("viewer", passwords.at("viewer")), "user");
  EXPECT_EQ(first.authenticate("viewer", password), std::nullopt);

  // The location is logged, never a password.
  bool located = false;
  // The path may stand in just one of the messages, so the flag gathers over the loop, while the
  // password must be absent from each message.
  for (const auto& message : log.messages()) {
    EXPECT_EQ(message.getText().find(password), std::string::npos) << message.getText();
    located = located || message.getText().find(file.string()) != std::string::npos;
  }
  EXPECT_TRUE(located);

  // A second start keeps the passwords.
  const auto second =
      OperatorCredentials::load({}, "ssh.users", dir.path() / "config", "pw.txt", kDefaults, kFast);
  // Here the key is missing instead of blank, which has the same effect: the existing file is used
  // and its password still works.
  EXPECT_EQ(second.authenticate("operator", password), "admin");
}

TEST(OperatorCredentialsTest, PasswordFileIsCompletedAndNarrowedToTheOwner) {
  test::TempDir dir;
  const auto file = dir.path() / "pw.txt";
  {
    std::ofstream out(file);
    // The file has an entry with blanks around the equals sign, a line without one, and no viewer,
    // so it needs both parsing and completing.
    out << "# kept\noperator = chosen-by-hand\nnot a line\n";
  }
  ::chmod(file.c_str(), 0644);
  test::CapturedLog log("ops.credentials");
  const auto passwords = OperatorCredentials::generated_passwords(file, kDefaults);
  EXPECT_EQ(passwords.at("operator"), "chosen-by-hand");
  EXPECT_EQ(passwords.at("viewer").size(), OperatorCredentials::kGeneratedLength);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(log.texts(Poco::Message::PRIO_WARNING, "0600").empty());
  const std::string text = read_file(file);
  // The entry is written back without its blanks: "operator = chosen-by-hand" becomes
  // "operator=chosen-by-hand".
  EXPECT_NE(text.find("operator=chosen-by-hand"), std::string::npos) << text;
  EXPECT_NE(text.find("viewer=" + passwords.at("viewer")), std::string::npos) << text;
}

// The hashes of generated passwords are kept beside them; a start reuses them only while the
// password file is unchanged and only the relay's user can have written them.
class GeneratedHashFileTest : public ::testing::Test {
 protected:
  // The configuration is empty, so each call goes through the generated password file and its hash
  // file.
  OperatorCredentials load(std::uint32_t iterations = kFast) const {
    return OperatorCredentials::load({}, "web.users", dir.path(), "pw.txt", kDefaults, iterations);
  }
  // Reads the file anew at each call, so a test that needs an old password must copy it before
  // changing the file.
  std::string password(const std::string& name) const {
    return OperatorCredentials::generated_passwords(password_file, kDefaults).at(name);
  }
  // A hash file in the relay's own format whose hash for "operator" is of `planted` (the other
  // entries are kept), so a test sees whether a start trusted it.
  void plant_operator_hash(const std::string& planted) const {
    std::string text;
    std::istringstream in(read_file(hash_file));
    // Lines other than the operator's are copied unchanged, so the file still counts as current
    // for the password file and only the hash differs.
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("operator=", 0) == 0) {
        line = "operator=" + PasswordHash::create(planted, kFast).to_string();
      }
      text += line + "\n";
    }
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode is set and before a later load reads it.
    std::ofstream(hash_file, std::ios::trunc) << text;
    ::chmod(hash_file.c_str(), 0600);
  }

  test::TempDir dir;
  // Members are initialised in the order of declaration: this path needs dir, and hash_file needs
  // this path, so the three must stay in this order.
  const std::filesystem::path password_file = dir.path() / "pw.txt";
  const std::filesystem::path hash_file = OperatorCredentials::hash_file_of(password_file);
};

TEST_F(GeneratedHashFileTest, IsPrivateHoldsNoPasswordAndIsReusedWhileThePasswordsStay) {
  const auto first = load();
  ASSERT_TRUE(std::filesystem::exists(hash_file));
  EXPECT_EQ(mode_of(hash_file), 0600u);
  const std::string kept = read_file(hash_file);
  EXPECT_EQ(kept.find(password("operator")), std::string::npos);
  EXPECT_EQ(kept.find(password("viewer")), std::string::npos);

  // A second start takes the hashes as they are (a new derivation would have a new salt).
  const auto second = load();
  EXPECT_EQ(read_file(hash_file), kept);
  EXPECT_EQ(second.authenticate("operator", password("operator")), "admin");
  EXPECT_EQ(second.authenticate("viewer", password("viewer")), "user");
  EXPECT_EQ(second.authenticate("viewer", password("operator")), std::nullopt);

  // Kept hashes are used as they are: one planted in a private, current file is believed.
  plant_operator_hash("planted");
  EXPECT_EQ(load().authenticate("operator", "planted"), "admin");
}

TEST_F(GeneratedHashFileTest, AChangedPasswordFileIsHashedAgain) {
  load();
  const std::string kept = read_file(hash_file);
  const std::string old_operator = password("operator");
  const std::string viewer = password("viewer");
  // Edited by hand, same size and mode: only the content tells.
  std::string text = read_file(password_file);
  const auto at = text.find("operator=" + old_operator);
  ASSERT_NE(at, std::string::npos);
  std::string changed = old_operator;
  // Picks a character that surely differs: an 'x' becomes 'y' and anything else becomes 'x', so
  // the length stays the same.
  changed[0] = changed[0] == 'x' ? 'y' : 'x';
  // The 9 is the length of "operator=", so the name and the old password are replaced together.
  text.replace(at, 9 + old_operator.size(), "operator=" + changed);
  std::ofstream(password_file, std::ios::trunc) << text;

  const auto credentials = load();
  EXPECT_EQ(credentials.authenticate("operator", changed), "admin");
  EXPECT_EQ(credentials.authenticate("operator", old_operator), std::nullopt);
  EXPECT_EQ(credentials.authenticate("viewer", viewer), "user");
  EXPECT_NE(read_file(hash_file), kept);
  EXPECT_EQ(mode_of(hash_file), 0600u);

  // A removed password file gives new passwords and new hashes.
  std::filesystem::remove(password_file);
  const auto renewed = load();
  EXPECT_NE(password("operator"), changed);
  EXPECT_EQ(renewed.authenticate("operator", password("operator")), "admin");
  EXPECT_EQ(renewed.authenticate("operator", changed), std::nullopt);
}

TEST_F(GeneratedHashFileTest, AnUntrustedOrDamagedHashFileIsMadeAgain) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
    // True where the file's mode is wrong, which is logged with the path; damaged content is
    // replaced without a warning.
    bool warns;
  };
  const Case cases[] = {
      {"others may write it",
       [](const std::filesystem::path& file) { ::chmod(file.c_str(), 0666); }, true},
      {"others may read it", [](const std::filesystem::path& file) { ::chmod(file.c_str(), 0640); },
       true},
      {"its lines are cut short",
       [](const std::filesystem::path& file) {
         const std::string text = read_file(file);
         std::ofstream(file, std::ios::trunc) << text.substr(0, text.size() - 10);
       },
       false},
      {"it is garbage",
       [](const std::filesystem::path& file) {
         std::ofstream(file, std::ios::trunc) << "\x01\x02 no=such\n=\n";
       },
       false},
      {"it is empty",
       [](const std::filesystem::path& file) { std::ofstream(file, std::ios::trunc); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory, so each round starts with a load that leaves a sound hash
    // file to plant in.
    load();
    plant_operator_hash("planted");
    c.spoil(hash_file);
    // Capturing starts after the setup, so the warnings checked below come from the load under
    // test.
    test::CapturedLog log("ops.credentials");
    const auto credentials = load();
    EXPECT_EQ(credentials.authenticate("operator", "planted"), std::nullopt);
    EXPECT_EQ(credentials.authenticate("operator", password("operator")), "admin");
    EXPECT_EQ(credentials.authenticate("viewer", password("viewer")), "user");
    EXPECT_EQ(mode_of(hash_file), 0600u);
    EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, hash_file.string()).empty(), !c.warns);
    // What was written again is trusted at the next start.
    const std::string rewritten = read_file(hash_file);
    load();
    EXPECT_EQ(read_file(hash_file), rewritten);
  }
}

TEST_F(GeneratedHashFileTest, OtherIterationsAreDerivedAgain) {
  load(kFast);
  plant_operator_hash("planted");
  // One iteration more than the kept hashes have, 1001 against 1000, is enough to make them
  // unusable, although the passwords are unchanged.
  const auto credentials = load(kFast + 1);
  EXPECT_EQ(credentials.authenticate("operator", "planted"), std::nullopt);
  EXPECT_EQ(credentials.authenticate("operator", password("operator")), "admin");
  EXPECT_NE(read_file(hash_file).find("$" + std::to_string(kFast + 1) + "$"), std::string::npos);
}

TEST_F(GeneratedHashFileTest, AHashFileThatCannotBeWrittenOnlyWarns) {
  // A directory in the hash file's place cannot be replaced by a file (fails for root too).
  load();
  std::filesystem::remove(hash_file);
  // The entry inside keeps the directory from being empty, so a plain remove of it fails too.
  std::filesystem::create_directories(hash_file / "x");
  test::CapturedLog log("ops.credentials");
  const auto credentials = load();
  EXPECT_EQ(credentials.authenticate("operator", password("operator")), "admin");
  EXPECT_FALSE(
      log.texts(Poco::Message::PRIO_WARNING, "cannot write " + hash_file.string()).empty());
}

TEST(OperatorCredentialsTest, UnwritableLocationFailsNamingTheFile) {
  test::TempDir dir;
  // A directory that cannot be made: its parent is a plain file (fails for root too).
  std::ofstream(dir.path() / "plain") << "x";
  // An unwritable hash file only warns, but an unwritable password file ends in an exception whose
  // text names the file.
  try {
    OperatorCredentials::generated_passwords(dir.path() / "plain" / "pw.txt", kDefaults);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("pw.txt"), std::string::npos) << e.what();
  }
}

TEST(OperatorCredentialsTest, RefusesNoUsersAndRepeatedNames) {
  EXPECT_THROW(OperatorCredentials({}), std::invalid_argument);
  std::vector<OperatorCredentials::User> twice;
  twice.push_back({{"a", "admin"}, PasswordHash::create("x", kFast)});
  twice.push_back({{"a", "user"}, PasswordHash::create("y", kFast)});
  // The two entries differ in role and password; the shared name alone is enough for the
  // constructor to refuse them.
  EXPECT_THROW(OperatorCredentials(std::move(twice)), std::invalid_argument);
}

}  // namespace
}  // namespace pacenet::ops
