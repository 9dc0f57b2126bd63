// The outgoing queue: enqueue throughput against a raw SQLite insert loop on the same file with
// the same durability settings (WAL, synchronous FULL, one commit per row), and drain throughput
// of the upload worker to the fake cloud service over the real WebSocket channel.
//
// BM_RawSqliteInsert and BM_QueueEnqueue give each path's rows/s on its own; BM_EnqueueVsRaw runs
// batches of both back to back on the same file and reports queue_vs_raw, the queue's rate over
// the raw loop's. BM_DrainToFakeCloud reports records/s from starting the worker on a full queue
// to the last row marked sent.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "app/core/app_config.h"
#include "app/core/credential_store.h"
#include "app/core/schema_migration.h"
#include "app/core/stored_settings.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_reachability.h"
#include "cloud/cloud_record_sender.h"
#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_socket_text_channel.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/timing_store_service.h"
#include "fake_cloud/fake_cloud.h"

namespace {

using namespace pacenet;

class BenchDir {
 public:
  BenchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("pacenet-bench-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One database file shared by the insert benchmarks, migrated once.
struct SharedDatabase {
  BenchDir dir;
  app::AppConfig config;
  std::shared_ptr<app::DataSource> pool;

  SharedDatabase() {
    config.database_dir = dir.path();
    pool = config.create_data_source();
    app::SchemaMigration(*pool).migrate();
  }
  static SharedDatabase& instance() {
    static SharedDatabase database;
    return database;
  }
};

void check(int code, sqlite3* db, const char* what) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

void BM_RawSqliteInsert(benchmark::State& state) {
  SharedDatabase& shared = SharedDatabase::instance();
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

// An upload worker that is never started, over the shared database: enqueue saves the row and
// wakes a worker that is not there, so only the insert path is measured.
struct OfflineUploader {
  struct NoChannel final : cloud::CloudTextChannel {
    void send_text(std::string_view) override {}
  };
  struct Offline final : cloud::CloudConnectivity {
    bool connected() const override { return false; }
  };

  explicit OfflineUploader(app::DataSource& pool)
      : settings(pool), credentials(pool), queue(pool), store(pool) {}

  app::StoredSettings settings;
  app::CredentialStore credentials;
  cloud::CloudQueueService queue;
  cloud::TimingStoreService store;
  cloud::CloudUploadStatus status;
  NoChannel channel;
  Offline offline;
  cloud::CloudRecordSender sender{queue, store, channel, status};
  cloud::CloudUploadWorker worker{queue, settings, credentials, offline, sender, status};
};

void BM_QueueEnqueue(benchmark::State& state) {
  SharedDatabase& shared = SharedDatabase::instance();
  OfflineUploader uploader(*shared.pool);
  std::int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(uploader.worker.enqueue_counted(++n, 3));
  state.SetItemsProcessed(state.iterations());
}

// Equal batches of the raw loop and of enqueues, one right after the other, so that the ratio is
// not skewed by the file growing or the disk cache warming between two separate benchmarks.
void BM_EnqueueVsRaw(benchmark::State& state) {
  SharedDatabase& shared = SharedDatabase::instance();
  const int rows = static_cast<int>(state.range(0));
  OfflineUploader uploader(*shared.pool);
  cloud::CloudUploadWorker& worker = uploader.worker;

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
  BenchDir dir;
  tools::FakeCloudOptions options;
  options.dir = dir.path();
  tools::FakeCloud fake_cloud(options);
  fake_cloud.start();

  app::AppConfig config;
  config.database_dir = dir.path();
  auto pool = config.create_data_source();
  app::SchemaMigration(*pool).migrate();
  app::StoredSettings settings(*pool);
  settings.set_bool(cloud::CloudUploadWorker::kLoginRequiredKey, false);
  app::CredentialStore credentials(*pool);
  cloud::CloudQueueService queue(*pool);
  cloud::TimingStoreService store(*pool);
  cloud::CloudUploadStatus status;
  cloud::CloudSocketSettings socket_settings;
  socket_settings.address = fake_cloud.socket_url();
  socket_settings.ca_file = fake_cloud.ca_file();
  cloud::CloudSocketHolder holder(socket_settings);
  cloud::CloudSocketTextChannel channel(holder);
  cloud::CloudRecordSender sender(queue, store, channel, status);
  cloud::CloudReachability reachability(
      cloud::CloudReachabilitySettings::for_address(fake_cloud.socket_url(), fake_cloud.ca_file()));
  reachability.probe_now();
  cloud::CloudUploadWorker worker(queue, settings, credentials, reachability, sender, status);

  app::StoredRecord record;
  record.body = R"({"text01":"Runner","rowKey":1,"number01":12})";
  std::int64_t next_id = 0;
  std::uint64_t sent_before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < rows; ++i) {
      record.record_id = ++next_id;
      store.save(record);
      queue.save(app::CloudQueueEntity::counted(std::to_string(next_id), 1, 0));
    }
    state.ResumeTiming();
    worker.start();
    const std::uint64_t target = sent_before + static_cast<std::uint64_t>(rows);
    if (!status.await([&](const auto& s) { return s.sent_count >= target; },
                      std::chrono::minutes(5))) {
      state.SkipWithError("drain did not finish");
      break;
    }
    sent_before = target;
    state.PauseTiming();
    worker.stop();
    state.ResumeTiming();
  }
  holder.stop();
  fake_cloud.stop();
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * rows, benchmark::Counter::kIsRate);
}

}  // namespace

// Real time: a commit mostly waits for the disk, which CPU time does not see.
BENCHMARK(BM_RawSqliteInsert)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueEnqueue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnqueueVsRaw)->Arg(500)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainToFakeCloud)
    ->Arg(2'000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
