#include "operator/operator_credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/core/app_config.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace pacenet::ops {
namespace {

constexpr std::uint32_t kFast = PasswordHash::kMinIterations;
const std::vector<OperatorAccount> kDefaults{{"operator", "admin"}, {"viewer", "user"}};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned mode_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(OperatorCredentialsTest, ConfiguredUsersAuthenticateWithTheirRole) {
  const std::string hash = PasswordHash::create("h:a$h", kFast).to_string();
  test::TempDir dir;
  const auto credentials =
      OperatorCredentials::load({{"ssh.users", " alice:admin:pa:ss , bob:user:" + hash + ","}},
                                "ssh.users", dir.path(), "passwords.txt", kDefaults, kFast);
  EXPECT_EQ(credentials.accounts(),
            (std::vector<OperatorAccount>{{"alice", "admin"}, {"bob", "user"}}));
  EXPECT_EQ(credentials.authenticate("alice", "pa:ss"), "admin");
  EXPECT_EQ(credentials.authenticate("bob", "h:a$h"), "user");
  EXPECT_EQ(credentials.authenticate("bob", "pa:ss"), std::nullopt);
  EXPECT_EQ(credentials.authenticate("Alice", "pa:ss"), std::nullopt);
  EXPECT_EQ(credentials.authenticate("alice ", "pa:ss"), std::nullopt);
  EXPECT_EQ(credentials.authenticate("nobody", "pa:ss"), std::nullopt);
  EXPECT_EQ(credentials.generated_file(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "passwords.txt"));
}

TEST(OperatorCredentialsTest, BadEntriesNameTheKeyButNotTheSecret) {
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
  const auto first = OperatorCredentials::load({{"ssh.users", "  "}}, "ssh.users",
                                               dir.path() / "config", "pw.txt", kDefaults, kFast);
  const auto file = dir.path() / "config" / "pw.txt";
  ASSERT_EQ(first.generated_file(), file);
  EXPECT_EQ(mode_of(file), 0600u);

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
  for (const auto& message : log.messages()) {
    EXPECT_EQ(message.getText().find(password), std::string::npos) << message.getText();
    located = located || message.getText().find(file.string()) != std::string::npos;
  }
  EXPECT_TRUE(located);

  // A second start keeps the passwords.
  const auto second =
      OperatorCredentials::load({}, "ssh.users", dir.path() / "config", "pw.txt", kDefaults, kFast);
  EXPECT_EQ(second.authenticate("operator", password), "admin");
}

TEST(OperatorCredentialsTest, PasswordFileIsCompletedAndNarrowedToTheOwner) {
  test::TempDir dir;
  const auto file = dir.path() / "pw.txt";
  {
    std::ofstream out(file);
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
  EXPECT_NE(text.find("operator=chosen-by-hand"), std::string::npos) << text;
  EXPECT_NE(text.find("viewer=" + passwords.at("viewer")), std::string::npos) << text;
}

TEST(OperatorCredentialsTest, UnwritableLocationFailsNamingTheFile) {
  test::TempDir dir;
  // A directory that cannot be made: its parent is a plain file (fails for root too).
  std::ofstream(dir.path() / "plain") << "x";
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
  EXPECT_THROW(OperatorCredentials(std::move(twice)), std::invalid_argument);
}

}  // namespace
}  // namespace pacenet::ops
