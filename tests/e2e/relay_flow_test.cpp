// The whole road of a record: the fake timing device sends, the real relay stores, queues and
// uploads, and the fake cloud receives each queued row exactly once.

#include <gtest/gtest.h>

#include <set>

#include "e2e/relay_fixture.h"
#include "fake_timing_device/fake_timing_device.h"

namespace pacenet::test {
namespace {

using app::CloudQueueStatus;
using RelayFlow = RelayFixture;

// Status, a value list and a record list per round, all in one write, as the device sends them.
tools::Bytes rounds(const tools::DeviceFrames& frames, int first, int count) {
  tools::Bytes burst;
  for (int round = first; round < first + count; ++round) {
    for (const auto& part : {frames.status(1, "Main"), frames.value_list(round, "round"),
                             frames.record_list(round, {static_cast<std::uint32_t>(round)})}) {
      burst.insert(burst.end(), part.begin(), part.end());
    }
  }
  return burst;
}

TEST_F(RelayFlow, RecordsFromTheDeviceReachTheCloudOnceEachAndSurviveARestart) {
  tools::FakeTimingDevice device;
  const std::string link = "--link.address=127.0.0.1:" + std::to_string(device.port());
  auto relay = start_relay({link});
  ASSERT_TRUE(device.await_announcement(kDeadline)) << relay->output();
  ASSERT_TRUE(relay->await_output("is ready", kDeadline)) << relay->output();
  ASSERT_TRUE(device.send(rounds(device.frames(), 1, 5)));
  ASSERT_TRUE(cloud_.await_frames(5, kDeadline)) << relay->output();
  stop_relay(*relay);
  // The device heard from the relay and found nothing wrong in what it sent.
  EXPECT_TRUE(device.problems().empty()) << device.problems().front();
  const auto first_run = received_queue_ids();

  // A second run goes on where the first stopped: new rows only, none sent twice.
  relay = start_relay({link});
  ASSERT_TRUE(device.await_announcement(kDeadline, 2)) << relay->output();
  ASSERT_TRUE(relay->await_output("is ready", kDeadline)) << relay->output();
  ASSERT_TRUE(device.send(rounds(device.frames(), 6, 5)));
  ASSERT_TRUE(cloud_.await_frames(first_run.size() + 5, kDeadline)) << relay->output();
  stop_relay(*relay);

  // What was still waiting at the stop goes out after the next start (without the device, so
  // that nothing new comes in).
  const auto waiting = rows_with(CloudQueueStatus::kNew);
  const auto sent_before = cloud_.frames().size();
  relay = start_relay();
  ASSERT_TRUE(cloud_.await_frames(sent_before + static_cast<std::size_t>(waiting), kDeadline))
      << relay->output();
  stop_relay(*relay);

  const auto received = received_queue_ids();
  const std::set<std::int64_t> distinct(received.begin(), received.end());
  EXPECT_EQ(distinct.size(), received.size());
  EXPECT_EQ(rows_with(CloudQueueStatus::kSent), static_cast<std::int64_t>(received.size()));
  EXPECT_EQ(rows_with(CloudQueueStatus::kNew), 0);
  EXPECT_EQ(rows_with(CloudQueueStatus::kFailed), 0);
}

}  // namespace
}  // namespace pacenet::test
