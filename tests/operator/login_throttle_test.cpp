// Failed logins slow further attempts down, per user name and per client address, on the test
// clock: the throttle itself, the web login and the SSH console over several connections.

#include "operator/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>

#include "operator/operator_console.h"
#include "operator/ssh_console_service.h"
#include "operator/web_server_launcher.h"
#include "ssh_client.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "web_test_client.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;
using runtime::Millis;

TEST(LoginThrottleTest, AfterFiveFailuresEachAttemptWaitsTwiceAsLongUpToAMinute) {
  runtime::ManualClock clock;
  ::pacenet::test::CapturedLog log("ops.login");
  LoginThrottle throttle("web", {}, clock);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(throttle.wait_for("alice", "10.0.0.1"), Millis(0)) << i;
    throttle.failed("alice", "10.0.0.1");
  }
  EXPECT_EQ(throttle.wait_for("alice", "10.0.0.1"), Millis(0)) << "four are free";
  // Each failure after the fourth sets the wait before the next attempt.
  const Millis expected[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (const Millis wait : expected) {
    throttle.failed("alice", "10.0.0.1");
    EXPECT_EQ(throttle.wait_for("alice", "10.0.0.1"), wait);
    clock.advance(wait - 1ms);
    EXPECT_EQ(throttle.wait_for("alice", "10.0.0.1"), 1ms) << "not a moment early";
    clock.advance(1ms);
    EXPECT_EQ(throttle.wait_for("alice", "10.0.0.1"), Millis(0));
  }
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "held back").size(), 2u)
      << "one line for the user and one for the address, once per burst";

  // The count follows the user to another address and the address to another user.
  throttle.failed("alice", "10.0.0.1");
  EXPECT_EQ(throttle.wait_for("alice", "10.0.0.2"), 60s);
  EXPECT_EQ(throttle.wait_for("bob", "10.0.0.1"), 60s);
  EXPECT_EQ(throttle.wait_for("bob", "10.0.0.2"), Millis(0));

  // A success clears both counts.
  throttle.succeeded("alice", "10.0.0.1");
  EXPECT_EQ(throttle.wait_for("alice", "10.0.0.1"), Millis(0));
  throttle.failed("alice", "10.0.0.1");
  EXPECT_EQ(throttle.wait_for("alice", "10.0.0.1"), Millis(0)) << "a fresh count";
}

TEST(LoginThrottleTest, MadeUpNamesCannotGrowItsMemoryWithoutBound) {
  runtime::ManualClock clock;
  LoginThrottle throttle("web", {.max_entries = 100}, clock);
  for (int i = 0; i < 1'000; ++i) throttle.failed("user" + std::to_string(i), "10.0.0.1");
  EXPECT_LE(throttle.entry_count(), 100u);
  EXPECT_EQ(throttle.wait_for("nobody", "10.0.0.1"), 60s) << "the busy address is kept";
}

class WebLoginThrottleTest : public testing::Test {
 protected:
  void SetUp() override {
    WebServerParts parts;
    parts.credentials = ::pacenet::test::web_test_users();
    launcher_ =
        std::make_unique<WebServerLauncher>(::pacenet::test::web_test_settings(), parts, clock_);
    launcher_->start();
  }
  runtime::ManualClock clock_;
  std::unique_ptr<WebServerLauncher> launcher_;
};

TEST_F(WebLoginThrottleTest, GuessesAreHeldBackAndTheRightPasswordWaitsToo) {
  ::pacenet::test::WebTestClient guesser(launcher_->port());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(guesser.login("operator", "guess" + std::to_string(i)).header("Location"),
              "/login?error");
  }
  // Held back: refused without a look at the password, and told how long to wait.
  const ::pacenet::test::WebResponse held =
      guesser.login("operator", ::pacenet::test::kOperatorPassword);
  EXPECT_EQ(held.status, 302);
  EXPECT_EQ(held.header("Location"), "/login?wait=1");
  EXPECT_NE(guesser.get("/login?wait=1").body.find("try again in 1 s"), std::string::npos);
  // Another client from the same address is held back as well.
  ::pacenet::test::WebTestClient other(launcher_->port());
  EXPECT_EQ(other.login("viewer", ::pacenet::test::kViewerPassword).header("Location"),
            "/login?wait=1");

  clock_.advance(1s);
  const ::pacenet::test::WebResponse right =
      guesser.login("operator", ::pacenet::test::kOperatorPassword);
  EXPECT_EQ(right.header("Location"), "/");
  EXPECT_EQ(guesser.get("/api/status").status, 200);
  EXPECT_EQ(other.login("viewer", ::pacenet::test::kViewerPassword).header("Location"), "/")
      << "the success cleared the address";
}

class SshLoginThrottleTest : public testing::Test {
 protected:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "Corr3ct:horse";
  void SetUp() override {
    SshConsoleSettings s;
    s.port = 0;
    s.host_key_file = dir_.path() / "host_key";
    s.clock = &clock_;
    service_ = std::make_unique<SshConsoleService>(
        s,
        OperatorCredentials(OperatorCredentials::parse_users(
            "ssh.users", std::string(kUser) + ":admin:" + kPassword, PasswordHash::kMinIterations)),
        ConsoleContext{});
    service_->start();
  }
  void TearDown() override { service_->stop(); }
  std::optional<int> connect(const std::string& password, int prompts) {
    test::SshClient client(dir_.path(), service_->port(), kUser, password, prompts);
    return client.wait_exit();
  }

  ::pacenet::test::TempDir dir_;
  runtime::ManualClock clock_;
  std::unique_ptr<SshConsoleService> service_;
};

TEST_F(SshLoginThrottleTest, FailuresCountAcrossConnectionsAndHoldTheRightPasswordBack) {
  // Three tries on the first connection, two on the second: five failures in a row.
  EXPECT_EQ(connect("wrong", 3), 255);
  EXPECT_EQ(connect("wrong", 2), 255);
  EXPECT_EQ(connect(kPassword, 1), 255) << "held back on a new connection too";
  clock_.advance(1s);
  test::SshClient client(dir_.path(), service_->port(), kUser, kPassword, 1);
  EXPECT_NE(client.wait_for(std::string(OperatorConsole::kPrompt)), std::string::npos)
      << client.output();
  client.type("\x04");
  EXPECT_EQ(client.wait_exit(), 0);
}

}  // namespace
}  // namespace pacenet::ops
