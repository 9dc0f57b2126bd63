// The outgoing queue: enqueue throughput against a raw SQLite insert loop on the same file with
// the same durability settings (WAL, synchronous FULL, one commit per row), and drain throughput
// of the upload worker to the fake cloud service over the real WebSocket channel.
//
// BM_RawSqliteInsert and BM_QueueEnqueue give each path's rows/s on its own; BM_EnqueueVsRaw runs
// batches of both back to back on the same file and reports queue_vs_raw, the queue's rate over
// the raw loop's. BM_DrainToFakeCloud reports records/s from starting the worker on a full queue
// to the last row marked sent. BM_WaitingPageBehindSentRows times the worker's page read of the
// waiting rows behind many sent ones.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "bench_fixtures.h"
#include "cloud/cloud_reachability.h"

namespace {

using namespace pacenet;

// One database file shared by the insert benchmarks, migrated once.
bench::BenchDatabase& shared_database() {
  static bench::BenchDatabase database("pacenet-bench-");
  return database;
}

void check(int code, sqlite3* db, const char* what) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

void BM_RawSqliteInsert(benchmark::State& state) {
  bench::BenchDatabase& shared = shared_database();
  sqlite3* db = nullptr;
  check(sqlite3_open(shared.config.sqlite_file()->c_str(), &db), db, "open");
  check(sqlite3_exec(db,
                     "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; "
                     "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;",
                     nullptr, nullptr, nullptr),
        db, "pragmas");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO cloud_queue (kind, status, created_ms, reference, "
                           "updated_ms, number_a, number_b, number_c, text_a, payload, attempts, "
                           "failure) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr),
        db, "prepare");
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string reference = std::to_string(++n);
    sqlite3_bind_text(insert, 1, "COUNTED", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, "NEW", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, 1'700'000'000'000 + n);
    sqlite3_bind_text(insert, 4, reference.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, 1'700'000'000'000 + n);
    sqlite3_bind_int64(insert, 6, 3);
    sqlite3_bind_null(insert, 7);
    sqlite3_bind_null(insert, 8);
    sqlite3_bind_null(insert, 9);
    sqlite3_bind_null(insert, 10);
    sqlite3_bind_int(insert, 11, 0);
    sqlite3_bind_null(insert, 12);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

void BM_QueueEnqueue(benchmark::State& state) {
  bench::BenchDatabase& shared = shared_database();
  // The worker is never started: enqueue saves the row and wakes a worker that is not there, so
  // only the insert path is measured.
  bench::OfflineUploader uploader(*shared.pool);
  std::int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(uploader.upload.worker.enqueue_counted(++n, 3));
  state.SetItemsProcessed(state.iterations());
}

// Equal batches of the raw loop and of enqueues, one right after the other, so that the ratio is
// not skewed by the file growing or the disk cache warming between two separate benchmarks.
void BM_EnqueueVsRaw(benchmark::State& state) {
  bench::BenchDatabase& shared = shared_database();
  const int rows = static_cast<int>(state.range(0));
  bench::OfflineUploader uploader(*shared.pool);
  cloud::CloudUploadWorker& worker = uploader.upload.worker;

  sqlite3* db = nullptr;
  check(sqlite3_open(shared.config.sqlite_file()->c_str(), &db), db, "open");
  check(sqlite3_exec(db,
                     "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; "
                     "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;",
                     nullptr, nullptr, nullptr),
        db, "pragmas");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO cloud_queue (kind, status, created_ms, reference, "
                           "updated_ms, number_a, attempts) VALUES ('COUNTED', 'NEW', ?, ?, ?, "
                           "3, 0)",
                           -1, &insert, nullptr),
        db, "prepare");

  double raw_seconds = 0;
  double queue_seconds = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto raw_start = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) {
      const std::string reference = std::to_string(++n);
      sqlite3_bind_int64(insert, 1, n);
      sqlite3_bind_text(insert, 2, reference.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, n);
      check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    const auto queue_start = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) benchmark::DoNotOptimize(worker.enqueue_counted(++n, 3));
    const auto end = std::chrono::steady_clock::now();
    raw_seconds += std::chrono::duration<double>(queue_start - raw_start).count();
    queue_seconds += std::chrono::duration<double>(end - queue_start).count();
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  const double total = static_cast<double>(state.iterations()) * rows;
  state.counters["raw_rows_per_s"] = total / raw_seconds;
  state.counters["queue_rows_per_s"] = total / queue_seconds;
  state.counters["queue_vs_raw"] = raw_seconds / queue_seconds;
}

void BM_DrainToFakeCloud(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  bench::BenchDatabase database("pacenet-bench-");
  bench::FakeCloudChannel cloud_channel(database.dir.path());
  cloud::CloudReachability reachability(cloud::CloudReachabilitySettings::for_address(
      cloud_channel.fake_cloud.socket_url(), cloud_channel.fake_cloud.ca_file()));
  reachability.probe_now();
  bench::UploadSide upload(*database.pool, cloud_channel.channel, reachability);
  upload.settings.set_bool(cloud::CloudUploadWorker::kLoginRequiredKey, false);
  cloud::CloudUploadWorker& worker = upload.worker;

  app::StoredRecord record;
  record.body = R"({"text01":"Runner","rowKey":1,"number01":12})";
  std::int64_t next_id = 0;
  std::uint64_t sent_before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < rows; ++i) {
      record.record_id = ++next_id;
      upload.store.save(record);
      upload.queue.save(app::CloudQueueEntity::counted(std::to_string(next_id), 1, 0));
    }
    state.ResumeTiming();
    worker.start();
    const std::uint64_t target = sent_before + static_cast<std::uint64_t>(rows);
    if (!upload.status.await([&](const auto& s) { return s.sent_count >= target; },
                             std::chrono::minutes(5))) {
      state.SkipWithError("drain did not finish");
      break;
    }
    sent_before = target;
    state.PauseTiming();
    worker.stop();
    state.ResumeTiming();
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * rows, benchmark::Counter::kIsRate);
}

// The upload worker's page read of the waiting rows, with `range(0)` rows already sent in front of
// them (a queue after a long event): the status index lets the read skip the sent rows.
void BM_WaitingPageBehindSentRows(benchmark::State& state) {
  const std::int64_t sent = state.range(0);
  constexpr int kWaiting = 10;
  bench::BenchDatabase database("pacenet-bench-");
  sqlite3* db = nullptr;
  check(sqlite3_open(database.config.sqlite_file()->c_str(), &db), db, "open");
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO cloud_queue (kind, status, created_ms, reference, "
                           "updated_ms, number_a, attempts) VALUES ('COUNTED', ?, ?, ?, ?, 3, 0)",
                           -1, &insert, nullptr),
        db, "prepare");
  for (std::int64_t n = 1; n <= sent + kWaiting; ++n) {
    const std::string reference = std::to_string(n);
    sqlite3_bind_text(insert, 1, n <= sent ? "SENT" : "NEW", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, n);
    sqlite3_bind_text(insert, 3, reference.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, n);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);

  cloud::CloudQueueService queue(*database.pool);
  const std::set<app::CloudQueueStatus> waiting{app::CloudQueueStatus::kNew,
                                                app::CloudQueueStatus::kFirstRetry,
                                                app::CloudQueueStatus::kSecondRetry};
  for (auto _ : state) {
    const auto page = queue.find_page(waiting, {0, 20});
    if (page.size() != kWaiting) {
      state.SkipWithError("the page does not hold the waiting rows");
      break;
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Real time: a commit mostly waits for the disk, which CPU time does not see.
BENCHMARK(BM_RawSqliteInsert)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueEnqueue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnqueueVsRaw)->Arg(500)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitingPageBehindSentRows)
    ->Arg(0)
    ->Arg(100'000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrainToFakeCloud)
    ->Arg(2'000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
