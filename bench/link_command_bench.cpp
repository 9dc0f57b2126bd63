// Requests of the link command service answered by the fake timing device over loopback, with
// the store and queue on a SQLite file: one fetch with its summary round trip (p50 and p99 in
// microseconds), and the chained full fetch of a record with 0 and 20 stored entries (5 and 25
// round trips, then one queue row).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_config.h"
#include "app/core/credential_store.h"
#include "app/core/schema_migration.h"
#include "app/core/stored_settings.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_record_sender.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/link_command_backend.h"
#include "cloud/link_data_store.h"
#include "cloud/timing_store_service.h"
#include "fake_timing_device/fake_timing_device.h"
#include "fake_timing_device/request_answers.h"
#include "timing/link_command_service.h"
#include "timing/link_ready_event.h"

namespace {

using namespace std::chrono_literals;
using namespace pacenet;

// A scratch directory with a random name under the system's temporary directory, which lives as
// long as this object. Two draws from random_device go into the name, so that runs side by side
// are unlikely to share a database file.
class BenchDir {
 public:
  BenchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("pacenet-link-command-bench-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The service as the relay wires it, with the upload worker offline so rows stay queued.
struct Rig {
  // Takes the place of the WebSocket channel that CloudRecordSender's constructor asks for; any
  // text given to it is dropped.
  struct NoChannel final : cloud::CloudTextChannel {
    void send_text(std::string_view) override {}
  };
  struct Offline final : cloud::CloudConnectivity {
    bool connected() const override { return false; }
  };

  // Members are destroyed in reverse order, so the directory, declared first, goes last, after the
  // pool and everything built on the database file in it.
  BenchDir dir;
  app::AppConfig config;
  std::shared_ptr<app::DataSource> pool;
  std::unique_ptr<app::StoredSettings> settings;
  std::unique_ptr<app::CredentialStore> credentials;
  std::unique_ptr<cloud::CloudQueueService> queue;
  std::unique_ptr<cloud::TimingStoreService> store;
  cloud::CloudUploadStatus status;
  NoChannel channel;
  Offline offline;
  std::unique_ptr<cloud::CloudRecordSender> sender;
  std::unique_ptr<cloud::CloudUploadWorker> worker;
  std::unique_ptr<cloud::LinkDataStore> link_store;
  std::unique_ptr<cloud::LinkCommandBackend> backend;
  runtime::EventBus app_bus{runtime::EventBus::Options::default_setup("bench-app-bus")};
  // The options have to be complete before the device is constructed, hence the lambda called in
  // place. Without answer_request as the answer function, the fetches would have nothing to answer
  // them.
  tools::FakeTimingDevice device{[] {
    tools::FakeTimingDeviceOptions options;
    options.answer = tools::answer_request;
    options.poll_interval = 1ms;
    return options;
  }()};
  std::unique_ptr<timing::LinkCommandService> service;
  runtime::EventBus::Subscription ready_subscription;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex: the link bus handler sets it and the constructor waits for it through
  // changed.
  bool ready = false;
  std::shared_ptr<timing::TimingLinkSession> session;

  Rig() {
    config.database_dir = dir.path();
    pool = config.create_data_source();
    // The tables must exist before the settings, stores and queue below work on this pool.
    app::SchemaMigration(*pool).migrate();
    settings = std::make_unique<app::StoredSettings>(*pool);
    credentials = std::make_unique<app::CredentialStore>(*pool);
    queue = std::make_unique<cloud::CloudQueueService>(*pool);
    store = std::make_unique<cloud::TimingStoreService>(*pool);
    sender = std::make_unique<cloud::CloudRecordSender>(*queue, *store, channel, status);
    worker = std::make_unique<cloud::CloudUploadWorker>(*queue, *settings, *credentials, offline,
                                                        *sender, status);
    link_store = std::make_unique<cloud::LinkDataStore>(*store, *worker);
    backend = std::make_unique<cloud::LinkCommandBackend>(*store, *worker, *settings);

    timing::LinkCommandServiceSettings s;
    s.link_address = "127.0.0.1:" + std::to_string(device.port());
    s.manager.session.link.read_timeout = 30s;
    s.manager.discovery.broadcast_address = "127.0.0.1";
    s.manager.discovery.bind_address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the benchmark does not collide with another
    // process.
    s.manager.discovery.bind_port = 0;
    // One backend object fills three of the service's roles, so it must outlive the service; it is
    // declared earlier and therefore destroyed later.
    service = std::make_unique<timing::LinkCommandService>(*backend, *backend, *backend, app_bus,
                                                           link_store.get(), nullptr, s);
    // Subscribing comes before start(): a handshake finishing in between would otherwise go
    // unseen, and the wait below would run its full 10 s and throw.
    ready_subscription =
        service->get_link_manager().get_link_bus().subscribe<timing::LinkReadyEvent>(
            [this](const timing::LinkReadyEvent&) {
              std::lock_guard lock(mutex);
              ready = true;
              changed.notify_all();
            });
    service->start();
    {
      std::unique_lock lock(mutex);
      // The predicate is checked before sleeping, so an event that came before this wait still
      // counts.
      if (!changed.wait_for(lock, 10s, [&] { return ready; })) {
        throw std::runtime_error("no handshake with the fake device");
      }
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The ready event does not by itself guarantee that current_session() already returns the
    // session, so this polls for up to 10 s more. The loop's condition also assigns session, which
    // stays null if the time runs out.
    while (!(session = service->current_session()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    if (!session) throw std::runtime_error("the link manager has no connected session");
  }

  ~Rig() {
    // The handler uses mutex and changed, which are declared after the service and so destroyed
    // before it; it has to be detached first. The service stops next, ahead of the link_store it
    // was given a pointer to.
    ready_subscription.unsubscribe();
    service->stop();
    link_store->stop();
  }

  // Writes straight to the store, bypassing the worker, so preparing records adds no queue rows of
  // its own.
  void save(std::int64_t id, std::optional<std::int64_t> parent, app::StoredRecordKind kind,
            std::optional<std::int32_t> entry_count = std::nullopt) {
    app::StoredRecord record;
    record.record_id = id;
    record.kind = kind;
    record.parent_id = parent;
    record.entry_count = entry_count;
    store->save(record);
  }
};

// Times each fetch by hand, because the library's own figure is an average and gives no
// percentiles. The Rig, with its handshake, is built outside the timed loop.
void BM_FetchRecordRoundTrip(benchmark::State& state) {
  Rig rig;
  rig.save(1, std::nullopt, app::StoredRecordKind::kTimingRecord);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rig.service->fetch_record(rig.session, 1));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    // Integer arithmetic on the sorted samples: 200 of them give index 198, the second highest,
    // and a single one gives index 0.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchRecordRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FullFetch(benchmark::State& state) {
  Rig rig;
  const auto entries = static_cast<std::int32_t>(state.range(0));
  rig.save(1, std::nullopt, app::StoredRecordKind::kTimingRecord);
  rig.save(2, 1, app::StoredRecordKind::kTimingRecord);
  // The records form a chain, 3 under 2 under 1, and the entry count on record 3 is what the
  // benchmark's argument varies. The fetch starts at record 2, in the middle of the chain.
  rig.save(3, 2, app::StoredRecordKind::kDetailRecord, entries);
  for (auto _ : state) benchmark::DoNotOptimize(rig.service->fetch_record_full(rig.session, 2, 0));
  // Worked out from the argument, not counted on the wire: 0 entries give 5 and 20 give 25. It
  // must be changed by hand if the chain of requests changes.
  state.counters["round_trips"] = 5 + entries;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullFetch)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
