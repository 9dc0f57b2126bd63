// The delivery promise of the real relay binary, against a device that counts acknowledgements
// and sends again only what it had none for (go-back-N): every record the relay acknowledged
// reaches the cloud, through SIGKILLs at random moments and through a SIGTERM in a burst, on both
// databases.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "e2e/relay_fixture.h"
#include "fake_timing_device/fake_timing_device.h"
#include "fake_timing_device/go_back_n_stream.h"
#include "support/sqlite_write_lock.h"
#include "support/store_backend.h"

namespace pacenet::test {
namespace {

// One record per frame: a record list whose one record is 10000 + i.
tools::Bytes record_frame(const tools::DeviceFrames& frames, std::size_t i) {
  return frames.record_list(9, {static_cast<std::uint32_t>(10'000 + i)});
}

class RelayDelivery : public RelayFixture, public ::testing::WithParamInterface<StoreBackend> {
 protected:
  void SetUp() override {
    if (GetParam() == StoreBackend::kPostgres) {
      PostgresServer& server = shared_postgres();
      if (!server.started()) GTEST_SKIP() << server.skip_reason();
      database_ = {
          "--database.address=postgresql:" + server.connect_string(server.create_database()),
          "--database.user=postgres"};
    }
  }

  std::unique_ptr<RelayProcess> start_linked(int connection) {
    std::vector<std::string> extra = database_;
    extra.push_back("--link.address=127.0.0.1:" + std::to_string(device_.port()));
    auto relay = start_relay(extra);
    EXPECT_TRUE(device_.await_announcement(kDeadline, connection)) << relay->output();
    EXPECT_TRUE(relay->await_output("is ready", kDeadline)) << relay->output();
    return relay;
  }

  // Sends until the device has `count` acknowledgements (or all frames are acknowledged).
  void stream_until_acknowledged(std::size_t count, std::size_t per_write) {
    count = std::min(count, stream_.total());
    while (stream_.acknowledged() < count) {
      stream_.send_next(per_write, per_write);
      ASSERT_TRUE(device_.await_condition(
          [&] { return stream_.acknowledged() >= count || stream_.unacknowledged() == 0; },
          kDeadline))
          << stream_.acknowledged() << " of " << count;
    }
  }

  // How often each record reached the cloud, in `frames` (all the cloud received when none).
  std::map<std::int64_t, int> arrivals() const { return arrivals_in(cloud_.frames()); }
  static std::map<std::int64_t, int> arrivals_in(const std::vector<std::string>& frames) {
    std::map<std::int64_t, int> seen;
    for (const auto& text : frames) {
      const auto transfer = nlohmann::json::parse(text, nullptr, false);
      if (!transfer.is_object() || !transfer.contains("data")) continue;
      const auto& record = transfer["data"]["record"];
      if (record.contains("value01")) ++seen[record["value01"].get<std::int64_t>()];
    }
    return seen;
  }

  bool await_all_arrived() {
    while (true) {
      const auto frames = cloud_.frames();
      if (arrivals_in(frames).size() >= stream_.total()) return true;
      if (!cloud_.await_frames(frames.size() + 1, kDeadline)) return false;
    }
  }

  std::vector<std::string> database_;
  tools::FakeTimingDevice device_;
  tools::GoBackNStream stream_{device_, 300, record_frame};
};

TEST_P(RelayDelivery, EveryAcknowledgedRecordSurvivesSigkillsAtRandomMoments) {
  std::mt19937 random(20261231);
  constexpr int kKills = 5;
  for (int run = 1; run <= kKills; ++run) {
    auto relay = start_linked(run);
    const std::size_t target = stream_.acknowledged() + 20 + random() % 30;
    stream_until_acknowledged(target, 1 + random() % 15);
    // Either at the last acknowledgement, or with a burst on its way in.
    if (run % 2 == 0) stream_.send_next(40, 40);
    relay->signal(SIGKILL);
    EXPECT_EQ(relay->wait_exit(kDeadline), 128 + SIGKILL);
    ASSERT_TRUE(device_.await_disconnected(kDeadline));
  }
  auto relay = start_linked(kKills + 1);
  stream_until_acknowledged(stream_.total(), 25);
  ASSERT_TRUE(await_all_arrived()) << arrivals().size() << " of " << stream_.total();
  stop_relay(*relay);

  const auto seen = arrivals();
  ASSERT_EQ(seen.size(), stream_.total());
  for (const auto& [record, times] : seen) {
    EXPECT_GE(record, 10'000);
    EXPECT_LT(record, 10'000 + static_cast<std::int64_t>(stream_.total()));
    EXPECT_LE(times, 1 + kKills) << "record " << record;
  }
}

TEST_P(RelayDelivery, ASigtermInABurstLosesNothingAndRepeatsNothing) {
  auto relay = start_linked(1);
  stream_.send_next(stream_.total(), stream_.total());
  relay->signal(SIGTERM);
  EXPECT_EQ(relay->wait_exit(kDeadline), 0) << relay->output();
  ASSERT_TRUE(device_.await_disconnected(kDeadline));
  EXPECT_NE(relay->output().find("Link drained"), std::string::npos) << relay->output();

  relay = start_linked(2);
  stream_until_acknowledged(stream_.total(), 50);
  ASSERT_TRUE(await_all_arrived()) << arrivals().size() << " of " << stream_.total();
  stop_relay(*relay);
  for (const auto& [record, times] : arrivals()) EXPECT_EQ(times, 1) << "record " << record;
}

// The database stays locked by another process while records arrive: nothing is acknowledged,
// the relay keeps its link usable and still stops within its time-out; once the lock is gone the
// records the device sends again are stored and uploaded once each.
TEST_P(RelayDelivery, ALockedDatabaseAcknowledgesNothingAndBlocksNoStop) {
  if (GetParam() != StoreBackend::kSqlite) GTEST_SKIP() << "the lock is held on the SQLite file";
  database_ = {"--database.busy.timeout.ms=200"};
  auto relay = start_linked(1);
  const auto file = app::AppConfig::from_settings({}, database_dir()).sqlite_file().value();
  {
    SqliteWriteLock lock(file);
    stream_.send_next(20, 10);
    ASSERT_TRUE(relay->await_output("not acknowledged", kDeadline)) << relay->output();
    EXPECT_EQ(device_.acks_on(1), 0u);
    stop_relay(*relay);
  }
  relay = start_linked(device_.connections() + 1);
  stream_until_acknowledged(stream_.total(), 50);
  ASSERT_TRUE(await_all_arrived()) << arrivals().size() << " of " << stream_.total();
  stop_relay(*relay);
  for (const auto& [record, times] : arrivals()) EXPECT_EQ(times, 1) << "record " << record;
}

INSTANTIATE_TEST_SUITE_P(Databases, RelayDelivery, ::testing::ValuesIn(kStoreBackends),
                         store_backend_name);

}  // namespace
}  // namespace pacenet::test
