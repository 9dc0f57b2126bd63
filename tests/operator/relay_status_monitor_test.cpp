// The status snapshot read from live objects (link manager with a session to the fake device, a
// SQLite store, the upload status) and its console rendering.

#include "operator/relay_status_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "cloud/cloud_connectivity.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/timing_store_service.h"
#include "fake_timing_device/fake_timing_device.h"
#include "support/store_backend.h"
#include "timing/link/link_manager.h"
#include "timing/model/app_info.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;

// Gives the answer set at construction, so a test chooses whether the cloud service is reachable
// without any network.
class FixedConnectivity final : public cloud::CloudConnectivity {
 public:
  explicit FixedConnectivity(bool up = true) : up_(up) {}
  bool connected() const override { return up_; }

 private:
  bool up_;
};

// The process's time zone for one test.
class TimeZone {
 public:
  // Copies the old value before setenv, which may invalidate the pointer that getenv returned. An
  // empty previous_ records that TZ was not set at all, which differs from being set to an empty
  // text.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // The zone belongs to the whole process, so it is put back, and tzset is called again, before
  // other tests format times.
  ~TimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The id also sets first_key, so record 4 has 40 there and records with different ids stay
// distinguishable.
app::StoredRecord record(std::int64_t id, std::int64_t created) {
  app::StoredRecord r;
  r.record_id = id;
  r.kind = app::StoredRecordKind::kTimingRecord;
  r.created_utc_ms = created;
  r.first_key = id * 10;
  return r;
}

TEST(RelayStatusMonitorTest, WithoutSourcesEverythingIsUnknown) {
  runtime::ManualClock clock;
  // Only the clock is given. Each absent source must leave its part of the snapshot empty, which
  // means unknown and is not the same as a count of zero or an empty list.
  RelayStatusMonitor monitor({.clock = &clock});
  const RelayStatusSnapshot snapshot = monitor.snapshot();
  EXPECT_EQ(snapshot.taken_utc_ms, clock.now_utc_ms());
  EXPECT_FALSE(snapshot.links || snapshot.cloud_connected || snapshot.uploads ||
               snapshot.queue_counts || snapshot.record_count || snapshot.last_records);
  const std::string text = joined(render_status(snapshot));
  EXPECT_NE(text.find("Relay unknown at " + format_local_ms(clock.now_utc_ms())), std::string::npos)
      << text;
  // The runs of blanks are the padding of the label column, so a change to its width has to be
  // made here too.
  for (const char* part : {"Links: unknown", "Link              unknown",
                           "Cloud service     unknown", "Uploads           unknown",
                           "Queue: unknown", "Stored records: unknown", "Last records: unknown"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(RelayStatusMonitorTest, ReadsLinksCloudQueueAndNewestRecords) {
  test::BackendDatabase db(test::StoreBackend::kSqlite);
  auto pool = db.open();
  cloud::TimingStoreService store(*pool);
  cloud::CloudQueueService queue(*pool);
  // Ids and creation times rise together (record 4 is created at 4000 ms), so the newest record is
  // also the one with the highest id.
  for (std::int64_t id : {1, 2, 3, 4}) store.save(record(id, 1'000 * id));
  queue.save(app::CloudQueueEntity::record(5));
  auto sent = queue.save(app::CloudQueueEntity::record(6));
  // Moves one of the two rows on, so the counts below are one new and one sent.
  ASSERT_TRUE(queue.set_status(sent.id, app::CloudQueueStatus::kSent, 7, std::nullopt, false));

  tools::FakeTimingDevice device;
  timing::LinkManager manager;
  auto session = manager.create_link_session("device-a", Poco::Net::IPAddress("127.0.0.1"),
                                             device.port(), timing::LinkKind::kFirstKind);
  session->connect();
  // The snapshot is expected to show the link as connected, so the test first waits until the
  // device has seen the announcement.
  ASSERT_TRUE(device.await_announcement(10s));
  manager.register_session(session);

  cloud::CloudUploadStatus uploads;
  uploads.set_state(cloud::UploadWorkerState::kRunning, "sending");
  uploads.record_sent("42", 1'700'000'000'000);
  FixedConnectivity connectivity;
  timing::AppInfo info;
  runtime::ManualClock clock;
  // The limit of 3 is below the 4 stored records, so the snapshot shows that the list is cut while
  // the record count is not.
  RelayStatusMonitor monitor({.app_info = &info,
                              .link_manager = &manager,
                              .connectivity = &connectivity,
                              .upload_status = &uploads,
                              .queue = &queue,
                              .store = &store,
                              .data_source = pool.get(),
                              .clock = &clock},
                             {.last_records = 3});
  const RelayStatusSnapshot snapshot = monitor.snapshot();
  EXPECT_TRUE(snapshot.problems.empty());
  EXPECT_EQ(snapshot.version, info.get_version_text());
  ASSERT_TRUE(snapshot.links);
  ASSERT_EQ(snapshot.links->size(), 1u);
  EXPECT_EQ(snapshot.links->front().host, "device-a");
  EXPECT_EQ(snapshot.links->front().port, device.port());
  EXPECT_EQ(snapshot.links->front().kind, timing::LinkKind::kFirstKind);
  EXPECT_TRUE(snapshot.links->front().connected);
  EXPECT_EQ(snapshot.cloud_connected, true);
  ASSERT_TRUE(snapshot.uploads);
  EXPECT_EQ(snapshot.uploads->sent_count, 1u);
  ASSERT_TRUE(snapshot.queue_counts);
  EXPECT_EQ(snapshot.queue_counts->size(), 5u) << "every status, also those with no rows";
  EXPECT_EQ(snapshot.queue_counts->at(app::CloudQueueStatus::kNew), 1);
  EXPECT_EQ(snapshot.queue_counts->at(app::CloudQueueStatus::kSent), 1);
  EXPECT_EQ(snapshot.queue_counts->at(app::CloudQueueStatus::kFailed), 0);
  EXPECT_EQ(snapshot.record_count, 4);
  ASSERT_TRUE(snapshot.last_records);
  std::vector<std::int64_t> ids;
  for (const auto& r : *snapshot.last_records) ids.push_back(r.record_id);
  // Newest first, with record 1 dropped by the limit.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3, 2}));

  const std::vector<std::string> links = render_links(snapshot.links);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].find("PORT"), links[2].find(std::to_string(device.port())))
      << "columns line up:\n"
      << joined(links);
  EXPECT_NE(links[2].find("FIRST_KIND"), std::string::npos);
  // The leading blank keeps a longer word that merely ends in "connected" from matching.
  EXPECT_NE(links[2].find(" connected"), std::string::npos);
  const std::string text = joined(render_status(snapshot));
  for (const char* part : {"reachable", "running", "record 42", "SENT", "Stored records: 4"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }

  session->close();
  // The closed session is still registered, so the list keeps its entry, and links() reads the
  // state anew instead of repeating the earlier snapshot.
  const auto after = monitor.links();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->front().connected);
  manager.stop();
}

TEST(RelayStatusMonitorTest, AFailingDatabaseIsAProblemLineNotAnException) {
  test::BackendDatabase db(test::StoreBackend::kSqlite);
  // The database opens but has no tables, so the failure comes at the queries and not when the
  // services are built.
  auto pool = db.open(runtime::SystemClock::instance(), /*migrate=*/false);  // no tables
  cloud::TimingStoreService store(*pool);
  cloud::CloudQueueService queue(*pool);
  RelayStatusMonitor monitor({.queue = &queue, .store = &store, .data_source = pool.get()});
  const RelayStatusSnapshot snapshot = monitor.snapshot();
  EXPECT_FALSE(snapshot.queue_counts);
  EXPECT_FALSE(snapshot.record_count);
  EXPECT_FALSE(snapshot.last_records);
  // One line for each value that could not be read: the queue counts, the record count and the
  // last records. One failed read does not stop the next, and the sources left out add no line,
  // since unknown is not a problem.
  ASSERT_EQ(snapshot.problems.size(), 3u);
  EXPECT_EQ(snapshot.problems[0].rfind("Could not read queue: ", 0), 0u) << snapshot.problems[0];
  EXPECT_NE(joined(render_status(snapshot)).find("Could not read queue"), std::string::npos);
}

TEST(RelayStatusMonitorTest, TimesAreShownInTheLocalZoneWithItsOffset) {
  {
    // The inner scope ends this zone before the next one is set, so the two objects restore the
    // environment in the right order.
    TimeZone zone("Europe/Berlin");
    // This instant is 22:13:20 UTC; Berlin adds one hour in November and, in the next case, two in
    // July, so the offset has to be that of the shown time and not of today.
    EXPECT_EQ(format_local_ms(1'700'000'000'000), "2023-11-14 23:13:20 +01:00");
    EXPECT_EQ(format_local_ms(1'690'000'000'000), "2023-07-22 06:26:40 +02:00");
  }
  TimeZone zone("America/St_Johns");
  // A zone west of Greenwich with a half-hour offset: 22:13:20 less 3 h 30 min is 18:43:20, and
  // the sign covers hours and minutes together.
  EXPECT_EQ(format_local_ms(1'700'000'000'000), "2023-11-14 18:43:20 -03:30");
}

TEST(RelayStatusMonitorTest, AgesAreShownInTheLargestFittingUnits) {
  // Ages are rounded down and a second unit of zero is left out: 3599 s is "59 min" without its 59
  // seconds, 3600 s is "1 h", and 100800 s is one day of 86400 s plus 14400 s, so "1 d 4 h".
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {{0, "0 s"},     {59, "59 s"},         {60, "1 min"},   {3'599, "59 min"},
               {3'600, "1 h"}, {3'900, "1 h 5 min"}, {86'400, "1 d"}, {100'800, "1 d 4 h"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_age(1'000'000, 1'000'000 + c.seconds * 1'000), c.text) << c.seconds;
  }
}

// The parts' states as the console, the web page and the tray all show them: rows that wait while
// nothing goes out is "uploads stopped", whatever the upload worker itself says.
class RelayHealthTest : public ::testing::Test {
 protected:
  // The worker reports that it is running, so a "stopped" in a snapshot has to come from what the
  // monitor works out itself, unless a test changes the state.
  void SetUp() override {
    pool_ = db_.open();
    queue_ = std::make_unique<cloud::CloudQueueService>(*pool_);
    uploads_.set_state(cloud::UploadWorkerState::kRunning, "waiting for the cloud service");
  }
  // Rows carry the manual clock's present time, so their age is exactly what a test advances the
  // clock by afterwards.
  void queue_rows(int count) {
    for (int i = 0; i < count; ++i)
      queue_->save(app::CloudQueueEntity::record(clock_.now_utc_ms()));
  }
  // Builds a new monitor for each call, so nothing is remembered from an earlier look. A state
  // whose start is known only from when the monitor first saw it therefore shows an age of 0 s
  // here.
  RelayStatusSnapshot look(const cloud::CloudConnectivity& connectivity) {
    RelayStatusMonitor monitor({.link_manager = &manager_,
                                .connectivity = &connectivity,
                                .upload_status = &uploads_,
                                .queue = queue_.get(),
                                .clock = &clock_});
    return monitor.snapshot();
  }
  static std::string problems(const RelayStatusSnapshot& snapshot) {
    return joined(snapshot.problems);
  }

  // Members are destroyed in reverse order, so the queue service goes before the pool it uses, and
  // the pool before its database.
  test::BackendDatabase db_{test::StoreBackend::kSqlite};
  std::shared_ptr<app::DataSource> pool_;
  std::unique_ptr<cloud::CloudQueueService> queue_;
  runtime::ManualClock clock_;
  cloud::CloudUploadStatus uploads_;
  timing::LinkManager manager_;
};

TEST_F(RelayHealthTest, RowsThatWaitWhileNothingIsSentAreStoppedUploadsWithTheirAge) {
  queue_rows(42);
  clock_.advance(std::chrono::minutes(3));
  const FixedConnectivity down(false);
  // This is the monitor's first look, so the 3 minutes reported below can come only from the age
  // of the oldest row.
  const RelayStatusSnapshot snapshot = look(down);
  const RelayHealth& h = snapshot.health;
  EXPECT_EQ(h.waiting_rows, 42);
  EXPECT_EQ(h.uploads.level, HealthLevel::kDown);
  EXPECT_EQ(h.uploads.state, "stopped");
  EXPECT_EQ(h.cloud.level, HealthLevel::kDown);
  EXPECT_EQ(h.cloud.state, "not reachable");
  const std::string lines = problems(snapshot);
  EXPECT_NE(lines.find("Uploads stopped for 3 min"), std::string::npos) << lines;
  EXPECT_NE(lines.find("42 rows wait, the oldest for 3 min"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Cloud service not reachable"), std::string::npos) << lines;
  // The login is unknown here and is left out of the summary, while the link appears although none
  // is configured.
  EXPECT_EQ(render_summary(snapshot),
            "Link not configured · Cloud not reachable · Uploads stopped (42 waiting)");
  const std::string text = joined(render_status(snapshot));
  EXPECT_NE(text.find("Uploads           [DOWN] stopped for 3 min"), std::string::npos) << text;
}

TEST_F(RelayHealthTest, YoungRowsOrRecentSendsAreNoStopAndAllOkMeansNoProblemLine) {
  const FixedConnectivity up(true);
  queue_rows(3);
  clock_.advance(std::chrono::seconds(20));  // within a pass
  RelayStatusSnapshot snapshot = look(up);
  EXPECT_EQ(snapshot.health.uploads.level, HealthLevel::kOk) << problems(snapshot);

  clock_.advance(std::chrono::minutes(5));
  // The oldest rows are now 5 min 20 s old, which alone would look like a stop; a send one second
  // ago shows that the queue is moving.
  uploads_.record_sent("7", clock_.now_utc_ms() - 1'000);  // rows still come and go
  snapshot = look(up);
  EXPECT_EQ(snapshot.health.uploads.level, HealthLevel::kOk) << problems(snapshot);
  EXPECT_EQ(snapshot.health.cloud.level, HealthLevel::kOk);
  // Only the link is not ok: none is configured.
  ASSERT_EQ(snapshot.problems.size(), 1u) << problems(snapshot);
  EXPECT_EQ(snapshot.problems[0].rfind("Link not configured", 0), 0u) << snapshot.problems[0];

  // Failed passes lower the level to degraded even though the last send is recent.
  uploads_.set_failed_passes(2);
  EXPECT_EQ(look(up).health.uploads.level, HealthLevel::kDegraded);
  // A halted worker counts as stopped despite that recent send. The age is 0 s, not the age of the
  // oldest row, because this look's monitor sees the halt for the first time.
  uploads_.set_state(cloud::UploadWorkerState::kHalted, "gave up after 10 failed passes");
  snapshot = look(up);
  EXPECT_EQ(snapshot.health.uploads.level, HealthLevel::kDown);
  EXPECT_NE(problems(snapshot).find("Uploads stopped for 0 s"), std::string::npos)
      << problems(snapshot);
}

TEST_F(RelayHealthTest, UploadsHeldBackForWantOfALoginShowTheLoginDownWithItsReason) {
  const FixedConnectivity up(true);
  EXPECT_EQ(look(up).health.login.level, HealthLevel::kUnknown) << "nothing said about it";
  queue_rows(2);
  // The notice is split at its colon: "not logged in" becomes the login's state and the rest is
  // shown as the reason.
  uploads_.set_notice("not logged in: the token does not decrypt with this installation's key");
  clock_.advance(std::chrono::minutes(2));
  const RelayStatusSnapshot snapshot = look(up);
  EXPECT_EQ(snapshot.health.login.level, HealthLevel::kDown);
  EXPECT_EQ(snapshot.health.login.state, "not logged in");
  EXPECT_EQ(snapshot.health.uploads.state, "stopped");
  const std::string lines = problems(snapshot);
  // The login's age is 0 s although the rows have waited for 2 minutes, because its time starts
  // when this look's monitor first sees the notice.
  EXPECT_NE(lines.find("Cloud login not logged in for 0 s"), std::string::npos) << lines;
  EXPECT_NE(lines.find(": the token does not decrypt with this installation's key"),
            std::string::npos)
      << lines;
  EXPECT_NE(render_summary(snapshot).find("Login not logged in · Uploads stopped (2 waiting)"),
            std::string::npos)
      << render_summary(snapshot);
  EXPECT_NE(joined(render_status(snapshot)).find("Cloud login       [DOWN] not logged in"),
            std::string::npos)
      << joined(render_status(snapshot));
}

TEST_F(RelayHealthTest, WithoutALinkTheKeyToSetIsNamedAndADownLinkSaysSinceWhen) {
  const FixedConnectivity up(true);
  // One monitor is kept for the whole test instead of calling look(), because it has to remember
  // between snapshots when the link was first seen down.
  RelayStatusMonitor monitor({.link_manager = &manager_, .connectivity = &up, .clock = &clock_});
  RelayStatusSnapshot snapshot = monitor.snapshot();
  EXPECT_EQ(snapshot.health.link.state, "not configured");
  EXPECT_NE(snapshot.health.link.reason.find("link.address"), std::string::npos)
      << snapshot.health.link.reason;

  tools::FakeTimingDevice device;
  auto session = manager_.create_link_session("device-a", Poco::Net::IPAddress("127.0.0.1"),
                                              device.port(), timing::LinkKind::kFirstKind);
  manager_.register_session(session);  // never connected: down
  // The manual clock moves only when advanced, so this is exactly the time at which the next
  // snapshot first sees the link down.
  const std::int64_t first_seen = clock_.now_utc_ms();
  snapshot = monitor.snapshot();
  EXPECT_EQ(snapshot.health.link.level, HealthLevel::kDown);
  clock_.advance(std::chrono::minutes(12));
  snapshot = monitor.snapshot();
  // Twelve minutes later the start time is still that of the first sight, which is what makes the
  // line below read "for 12 min".
  EXPECT_EQ(snapshot.health.link.since_utc_ms, first_seen);
  const std::string lines = problems(snapshot);
  EXPECT_NE(lines.find("Link down for 12 min (since " + format_local_ms(first_seen) + ")"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("no connection to device-a:" + std::to_string(device.port())),
            std::string::npos)
      << lines;
  manager_.stop();
}

}  // namespace
}  // namespace pacenet::ops
