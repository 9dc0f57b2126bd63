// Writers of one process that share the SQLite file: the queue, the record store and the stored
// settings writing at full speed from several threads must all get through, even when SQLite's
// own wait for its lock is far too short to cover the others' writes.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_queue_service.h"
#include "cloud/timing_store_service.h"
#include "core/stored_settings.h"
#include "support/store_backend.h"

namespace pacenet::cloud {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(StoreWriteContentionTest, ConcurrentWritersNeverMeetALockedDatabase) {
  test::BackendDatabase db(test::StoreBackend::kSqlite);
  db.config().busy_timeout = runtime::Millis(1);
  auto pool = db.open();
  CloudQueueService queue(*pool);
  TimingStoreService store(*pool);
  app::StoredSettings settings(*pool);

  constexpr int kRounds = 150;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  const auto guarded = [&](auto&& body) {
    return [&, body] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          body(i);
        } catch (const std::exception& e) {
          if (failures.fetch_add(1) == 0) {
            std::lock_guard lock(failure_mutex);
            first_failure = e.what();
          }
        }
      }
    };
  };

  std::vector<std::jthread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back(guarded([&](int) { queue.save(app::CloudQueueEntity::snapshot(kNow)); }));
  }
  writers.emplace_back(guarded([&, next = std::make_shared<std::int64_t>(0)](int) {
    app::StoredRecord record;
    record.record_id = ++*next;
    record.kind = app::StoredRecordKind::kTimingRecord;
    record.created_utc_ms = kNow;
    store.save(record);
  }));
  writers.emplace_back(guarded([&](int i) { settings.set("contention.key", std::to_string(i)); }));
  writers.emplace_back(guarded([&](int i) {
    const auto row = queue.save(app::CloudQueueEntity::snapshot(kNow));
    queue.set_status(row.id, app::CloudQueueStatus::kSent, kNow + i, std::nullopt, true);
  }));
  writers.clear();

  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(queue.count({app::CloudQueueStatus::kNew}), 2 * kRounds);
  EXPECT_EQ(queue.count({app::CloudQueueStatus::kSent}), kRounds);
  EXPECT_EQ(store.count(), kRounds);
  EXPECT_EQ(settings.get("contention.key"), std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace pacenet::cloud
