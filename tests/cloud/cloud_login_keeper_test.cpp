// Keeping a usable login against the fake cloud's API: every kind of unusable credential is
// replaced by a login with the configured account, failing logins back off up to a cap without
// the password reaching the log, and a 401 to a request that carried the token counts as a
// refusal of that token.

#include "cloud/cloud_login_keeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "cloud/cloud_api_exception.h"
#include "cloud/cloud_auth_client.h"
#include "http_test_bed.h"
#include "runtime/scheduled_executor.h"
#include "support/captured_log.h"

namespace pacenet::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Optional;

constexpr const char* kPassword = "pw-never-in-the-log";

// Whether any message `log` kept contains `text`.
bool logged(const test::CapturedLog& log, const std::string& text) {
  for (const auto& message : log.messages()) {
    if (message.getText().find(text) != std::string::npos) return true;
  }
  return false;
}

class CloudLoginKeeperTest : public HttpTestBed {
 protected:
  CloudLoginKeeperTest() { api().add_account("relay", kPassword, "token-1"); }

  CloudLoginKeeper& keeper(CloudLoginKeeperSettings settings = {}) {
    if (settings.user.empty() && settings.password.empty() && !no_account_) {
      settings.user = "relay";
      settings.password = kPassword;
    }
    auth_ = std::make_unique<CloudAuthClient>(http(), credentials_, encryptor_);
    keeper_ = std::make_shared<CloudLoginKeeper>(*auth_, credentials_, encryptor_, settings);
    return *keeper_;
  }

  std::string current_token() {
    const auto credential = credentials_.current();
    return credential ? encryptor_.decrypt(credential->token) : "";
  }

  bool no_account_ = false;
  std::unique_ptr<CloudAuthClient> auth_;
  std::shared_ptr<CloudLoginKeeper> keeper_;
};

TEST_F(CloudLoginKeeperTest, EveryUnusableCredentialIsReplacedByALoginWithTheAccount) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* problem;
  };
  const std::vector<Case> cases{
      {"none stored", [] {}, "no login"},
      {"no token",
       [this] {
         CloudCredential empty;
         empty.user_name = "relay";
         credentials_.replace(empty);
       },
       "no login"},
      {"sealed with another key (the key file was replaced)",
       [this] {
         CloudCredential other;
         other.user_name = "relay";
         other.token = StringEncryptor("another installation's key", 1'000).encrypt("token-0");
         credentials_.replace(other);
       },
       "cannot be decrypted"},
      {"refused by the service",
       [this] {
         store_credential("relay", "token-revoked");
         keeper_->refused("401 Unauthorized");
       },
       "the service refused the login token: 401 Unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::CapturedLog log("cloud.login");
    CloudLoginKeeperSettings settings;
    settings.recheck = 60'000ms;
    CloudLoginKeeper& k = keeper(settings);
    c.spoil();
    EXPECT_THAT(k.problem(), Optional(HasSubstr(c.problem)));
    EXPECT_EQ(k.run_once(), 60'000ms);
    EXPECT_EQ(k.problem(), std::nullopt);
    EXPECT_EQ(current_token(), "token-1");
    EXPECT_FALSE(logged(log, kPassword));
    // Usable now: the next look logs in no more.
    const std::size_t requests = cloud_.http_requests().size();
    EXPECT_EQ(k.run_once(), 60'000ms);
    EXPECT_EQ(cloud_.http_requests().size(), requests);
  }
}

TEST_F(CloudLoginKeeperTest, AFailingLoginBacksOffUpToItsCapAndTheSameFailureWarnsOnce) {
  test::CapturedLog log("cloud.login");
  runtime::get_logger("cloud.login").setLevel(Poco::Message::PRIO_TRACE);
  CloudLoginKeeperSettings settings;
  settings.user = "relay";
  settings.password = "a wrong password";
  settings.backoff_first = 1'000ms;
  settings.backoff_max = 8'000ms;
  CloudLoginKeeper& k = keeper(settings);
  const std::vector<runtime::Millis> pauses{1'000ms, 2'000ms, 4'000ms, 8'000ms, 8'000ms};
  for (runtime::Millis expected : pauses) EXPECT_EQ(k.run_once(), expected);
  EXPECT_THAT(k.problem(), Optional(std::string("no login")));
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "Cloud login as relay failed").size(), 1u);
  EXPECT_FALSE(logged(log, "a wrong password"));
  EXPECT_EQ(cloud_.http_requests().size(), pauses.size());
}

TEST_F(CloudLoginKeeperTest, WithoutAnAccountNothingIsTriedAndTheProblemIsNotedOnce) {
  test::CapturedLog log("cloud.login");
  no_account_ = true;
  CloudLoginKeeperSettings settings;
  settings.recheck = 30'000ms;
  CloudLoginKeeper& k = keeper(settings);
  EXPECT_EQ(k.run_once(), 30'000ms);
  EXPECT_EQ(k.run_once(), 30'000ms);
  EXPECT_TRUE(cloud_.http_requests().empty());
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "no account is configured").size(), 1u);
}

TEST_F(CloudLoginKeeperTest, ARefusalToARequestThatCarriedTheTokenLeadsToANewLogin) {
  CloudLoginKeeper& k = keeper();
  http().set_login_refused_listener([&](const std::string& why) { k.refused(why); });
  store_credential("relay", "token-revoked");
  EXPECT_EQ(k.problem(), std::nullopt);  // it decrypts; only the service can tell
  api().set_status({{"service", {{"state", "OK"}}}});
  EXPECT_ANY_THROW(http().get_text(http().settings().status_path, {}, http().request_config(10s)));
  EXPECT_THAT(k.problem(), Optional(HasSubstr("401")));

  k.run_once();
  EXPECT_EQ(k.problem(), std::nullopt);
  EXPECT_NO_THROW(http().get_text(http().settings().status_path, {}, http().request_config(10s)));
  // A refused request without a token (none stored) refuses no token.
  credentials_.clear_current();
  EXPECT_ANY_THROW(http().get_text(http().settings().status_path, {}, http().request_config(10s)));
}

TEST_F(CloudLoginKeeperTest, AnOperatorsLoginIsUsedAsItsOwnAndOneThatFailsGivesWayToTheAccount) {
  api().add_account("anna", "anna's password", "token-of-anna");
  test::CapturedLog log("cloud.login");
  runtime::ManualClock executor_clock;
  auto executor = std::make_shared<runtime::ScheduledExecutor>("keeper", 1, executor_clock);
  CloudLoginKeeperSettings settings;
  settings.recheck = 60'000ms;
  CloudLoginKeeper& k = keeper(settings);  // the configured account is "relay"
  std::mutex mutex;
  std::condition_variable changed;
  int logins = 0;  // guarded by mutex
  const auto await_logins = [&](int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kHttpDeadline, [&] { return logins >= count; });
  };
  k.start(executor, [&] {
    std::lock_guard lock(mutex);
    ++logins;
    changed.notify_all();
  });
  ASSERT_TRUE(await_logins(1));  // the account's own, at once
  EXPECT_EQ(current_token(), "token-1");

  // The operator's login replaces it, with the same notice to the rest of the relay.
  k.log_in("anna", "anna's password");
  EXPECT_TRUE(await_logins(2));
  EXPECT_EQ(current_token(), "token-of-anna");
  EXPECT_EQ(k.problem(), std::nullopt);

  // A refused one leaves no login, says why, and the account logs in again at once rather than
  // after its minute.
  try {
    k.log_in("anna", "a wrong password");
    ADD_FAILURE() << "the wrong password was accepted";
  } catch (const CloudApiException& e) {
    EXPECT_THAT(e.what(), HasSubstr("Unknown user or wrong password"));
  }
  ASSERT_TRUE(await_logins(3));
  EXPECT_EQ(current_token(), "token-1");
  EXPECT_FALSE(logged(log, "a wrong password"));
  EXPECT_FALSE(logged(log, "anna's password"));
  k.stop();
  executor->shutdown();
}

}  // namespace
}  // namespace pacenet::cloud
