// The real relay binary and the outgoing queue: rows queued in its database reach the fake cloud
// once; SIGTERM leaves waiting rows in place; SIGKILL loses nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "e2e/relay_fixture.h"
#include "fake_cloud/fake_cloud_api.h"

namespace pacenet::test {
namespace {

using app::CloudQueueStatus;
using RelayQueue = RelayFixture;

TEST_F(RelayQueue, QueuedRowsWaitThroughAnOutageAndASigtermAndAreSentOnceAfterIt) {
  const auto ids = queue_records(5);
  // The cloud service is not there: nothing can go out.
  cloud_.refuse();
  auto relay = start_relay();
  ASSERT_TRUE(relay->await_output("not reachable", kDeadline)) << relay->output();
  stop_relay(*relay);
  EXPECT_EQ(rows_with(CloudQueueStatus::kNew), 5);

  cloud_.start();
  relay = start_relay();
  ASSERT_TRUE(cloud_.await_frames(5, kDeadline)) << relay->output();
  stop_relay(*relay);
  EXPECT_EQ(received_queue_ids(), ids);
  EXPECT_EQ(rows_with(CloudQueueStatus::kSent), 5);
  EXPECT_EQ(rows_with(CloudQueueStatus::kNew), 0);
}

TEST_F(RelayQueue, SigkillThenRestartLosesNothing) {
  const auto ids = queue_records(200);
  auto relay = start_relay();
  ASSERT_TRUE(cloud_.await_frames(1, kDeadline)) << relay->output();
  relay->signal(SIGKILL);
  EXPECT_EQ(relay->wait_exit(kDeadline), 128 + SIGKILL);

  // The kernel dropped the lock with the process: the next start is not refused.
  relay = start_relay();
  ASSERT_TRUE(relay->await_output(kRunning, kDeadline));
  ASSERT_TRUE(cloud_.await_frames(200, kDeadline)) << relay->output();
  // Repeats of the rows in flight at the kill take the place of other rows: wait for those too.
  auto received = received_queue_ids();
  std::set<std::int64_t> distinct(received.begin(), received.end());
  ASSERT_TRUE(cloud_.await_frames(received.size() + (200 - distinct.size()), kDeadline));
  stop_relay(*relay);
  EXPECT_EQ(rows_with(CloudQueueStatus::kSent), 200);
  received = received_queue_ids();
  distinct = std::set<std::int64_t>(received.begin(), received.end());
  EXPECT_EQ(distinct, std::set<std::int64_t>(ids.begin(), ids.end()));
  // At most the page in flight at the kill (sent, not yet confirmed) is sent twice.
  constexpr std::size_t kPage = 100;  // the default upload page size
  EXPECT_LE(received.size(), ids.size() + kPage);
}

TEST_F(RelayQueue, WithALoginRequiredRowsWaitForTheConfiguredLoginAndGoOutWithItsToken) {
  tools::FakeCloudApi api(cloud_);
  api.add_account("relay", "secret", "token-relay");
  queue_records(3);
  // A wrong password: the login fails, nothing is sent.
  auto relay = start_relay({"--cloud.login.required=true", "--cloud.login.user=relay",
                            "--cloud.login.password=pw-not-to-log"});
  ASSERT_TRUE(relay->await_output("Cloud login as relay failed", kDeadline)) << relay->output();
  stop_relay(*relay);
  EXPECT_EQ(rows_with(CloudQueueStatus::kNew), 3);
  EXPECT_TRUE(cloud_.frames().empty());
  EXPECT_EQ(relay->output().find("pw-not-to-log"), std::string::npos) << "the password was logged";

  relay = start_relay(
      {"--cloud.login.required=true", "--cloud.login.user=relay", "--cloud.login.password=secret"});
  ASSERT_TRUE(cloud_.await_frames(3, kDeadline)) << relay->output();
  stop_relay(*relay);
  ASSERT_FALSE(cloud_.upgrades().empty());
  EXPECT_EQ(cloud_.upgrades().back().headers.at(tools::FakeCloudApi::kTokenHeader), "token-relay");
  EXPECT_EQ(rows_with(CloudQueueStatus::kSent), 3);
}

TEST_F(RelayQueue, ALoginThatCannotBeUsedIsReplacedAndNoUploadGoesOutWithoutAToken) {
  tools::FakeCloudApi api(cloud_);
  api.add_account("relay", "secret", "token-1");
  api.require_token_on_upgrades(true);
  const std::vector<std::string> login{"--cloud.login.required=true", "--cloud.login.user=relay",
                                       "--cloud.login.password=secret"};
  std::vector<std::int64_t> ids = queue_records(3);
  auto relay = start_relay(login);
  ASSERT_TRUE(cloud_.await_frames(3, kDeadline)) << relay->output();
  stop_relay(*relay);

  struct Case {
    const char* name;
    std::function<void()> spoil;  // while the relay is down
    const char* token;            // what the next uploads carry
  };
  const std::vector<Case> cases{
      {"the service revoked the stored token (401 to the upgrade)",
       [&] { api.renew_token("relay", "token-2"); }, "token-2"},
      {"the token key file was replaced (the stored token no longer decrypts)",
       [&] {
         std::ofstream(config_dir() / "cloud-token.key", std::ios::trunc)
             << "a key from another installation\n";
       },
       "token-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto more = queue_records(3);
    ids.insert(ids.end(), more.begin(), more.end());
    c.spoil();
    const std::size_t upgrades_before = cloud_.upgrades().size();
    relay = start_relay(login);
    ASSERT_TRUE(cloud_.await_frames(ids.size(), kDeadline)) << relay->output();
    stop_relay(*relay);
    const auto upgrades = cloud_.upgrades();
    ASSERT_GT(upgrades.size(), upgrades_before);
    EXPECT_EQ(upgrades.back().headers.at(tools::FakeCloudApi::kTokenHeader), c.token);
  }
  // Every upgrade the relay asked for carried a token; the refused one carried the old token.
  for (const auto& upgrade : cloud_.upgrades()) {
    const auto token = upgrade.headers.find(tools::FakeCloudApi::kTokenHeader);
    ASSERT_NE(token, upgrade.headers.end()) << "an upload connection without a token";
    EXPECT_FALSE(token->second.empty());
  }
  EXPECT_EQ(received_queue_ids(), ids);
  EXPECT_EQ(rows_with(CloudQueueStatus::kSent), static_cast<std::int64_t>(ids.size()));
}

}  // namespace
}  // namespace pacenet::test
