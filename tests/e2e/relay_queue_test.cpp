// The real relay binary and the outgoing queue: rows queued in its database reach the fake cloud
// once; SIGTERM leaves waiting rows in place; SIGKILL loses nothing.

#include <gtest/gtest.h>

#include <algorithm>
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
  constexpr std::size_t kPage = 20;  // the default upload page size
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

}  // namespace
}  // namespace pacenet::test
