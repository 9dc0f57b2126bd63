// The status snapshot read from live objects (link manager with a session to the fake device, a
// SQLite store, the upload status) and its console rendering.

#include "operator/relay_status_monitor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cloud/cloud_connectivity.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/timing_store_service.h"
#include "fake_timing_device/fake_timing_device.h"
#include "support/store_backend.h"
#include "timing/app_info.h"
#include "timing/link_manager.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;

class FixedConnectivity final : public cloud::CloudConnectivity {
 public:
  bool connected() const override { return true; }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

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
  RelayStatusMonitor monitor({.clock = &clock});
  const RelayStatusSnapshot snapshot = monitor.snapshot();
  EXPECT_EQ(snapshot.taken_utc_ms, clock.now_utc_ms());
  EXPECT_FALSE(snapshot.links || snapshot.cloud_connected || snapshot.uploads ||
               snapshot.queue_counts || snapshot.record_count || snapshot.last_records);
  const std::string text = joined(render_status(snapshot));
  EXPECT_NE(text.find("Relay unknown at 2023-11-14 22:13:20.000Z"), std::string::npos) << text;
  for (const char* part :
       {"Links: unknown", "Cloud service     unknown", "Uploads           unknown",
        "Queue: unknown", "Stored records: unknown", "Last records: unknown"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(RelayStatusMonitorTest, ReadsLinksCloudQueueAndNewestRecords) {
  test::BackendDatabase db(test::StoreBackend::kSqlite);
  auto pool = db.open();
  cloud::TimingStoreService store(*pool);
  cloud::CloudQueueService queue(*pool);
  for (std::int64_t id : {1, 2, 3, 4}) store.save(record(id, 1'000 * id));
  queue.save(app::CloudQueueEntity::record(5));
  auto sent = queue.save(app::CloudQueueEntity::record(6));
  ASSERT_TRUE(queue.set_status(sent.id, app::CloudQueueStatus::kSent, 7, std::nullopt, false));

  tools::FakeTimingDevice device;
  timing::LinkManager manager;
  auto session = manager.create_link_session("device-a", Poco::Net::IPAddress("127.0.0.1"),
                                             device.port(), timing::LinkKind::kFirstKind);
  session->connect();
  ASSERT_TRUE(device.await_announcement(10s));
  manager.register_session(session);

  cloud::CloudUploadStatus uploads;
  uploads.set_state(cloud::UploadWorkerState::kRunning, "sending");
  uploads.record_sent("42", 1'700'000'000'000);
  FixedConnectivity connectivity;
  timing::AppInfo info;
  runtime::ManualClock clock;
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
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3, 2}));

  const std::vector<std::string> links = render_links(snapshot.links);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].find("PORT"), links[2].find(std::to_string(device.port())))
      << "columns line up:\n"
      << joined(links);
  EXPECT_NE(links[2].find("FIRST_KIND"), std::string::npos);
  EXPECT_NE(links[2].find(" connected"), std::string::npos);
  const std::string text = joined(render_status(snapshot));
  for (const char* part : {"reachable", "running", "record 42", "SENT", "Stored records: 4"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }

  session->close();
  const auto after = monitor.links();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->front().connected);
  manager.stop();
}

TEST(RelayStatusMonitorTest, AFailingDatabaseIsAProblemLineNotAnException) {
  test::BackendDatabase db(test::StoreBackend::kSqlite);
  auto pool = db.open(runtime::SystemClock::instance(), /*migrate=*/false);  // no tables
  cloud::TimingStoreService store(*pool);
  cloud::CloudQueueService queue(*pool);
  RelayStatusMonitor monitor({.queue = &queue, .store = &store, .data_source = pool.get()});
  const RelayStatusSnapshot snapshot = monitor.snapshot();
  EXPECT_FALSE(snapshot.queue_counts);
  EXPECT_FALSE(snapshot.record_count);
  EXPECT_FALSE(snapshot.last_records);
  ASSERT_EQ(snapshot.problems.size(), 3u);
  EXPECT_EQ(snapshot.problems[0].rfind("queue: ", 0), 0u) << snapshot.problems[0];
  EXPECT_NE(joined(render_status(snapshot)).find("Could not read queue"), std::string::npos);
}

}  // namespace
}  // namespace pacenet::ops
