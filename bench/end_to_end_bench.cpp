// The whole data path: records/s from the fake timing device to the fake cloud. The device sends
// a burst of frames over TCP (record updates, value lists and record lists in turn); the link
// session decodes and acknowledges them, the link-data coordinator builds and normalises the
// records, the link data store saves and queues them in SQLite, and the upload worker sends them
// over the WebSocket channel. An iteration ends when the last record of its burst reached the
// fake cloud; records_per_s counts records that arrived there, over real time.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "app/core/app_config.h"
#include "app/core/credential_store.h"
#include "app/core/schema_migration.h"
#include "app/core/stored_settings.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_record_sender.h"
#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_socket_text_channel.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/link_data_store.h"
#include "cloud/timing_store_service.h"
#include "fake_cloud/fake_cloud.h"
#include "fake_timing_device/fake_timing_device.h"
#include "timing/link_data_coordinator.h"
#include "timing/link_manager.h"
#include "timing/link_ready_event.h"

namespace {

using namespace pacenet;
using namespace std::chrono_literals;

class BenchDir {
 public:
  BenchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("pacenet-e2e-bench-" + std::to_string(random()) + std::to_string(random()));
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

struct AlwaysReachable final : cloud::CloudConnectivity {
  bool connected() const override { return true; }
};

// Everything from the device to the cloud, wired as in the relay.
struct Path {
  BenchDir dir;
  tools::FakeCloud fake_cloud{[this] {
    tools::FakeCloudOptions options;
    options.dir = dir.path();
    return options;
  }()};
  app::AppConfig config;
  std::shared_ptr<app::DataSource> pool;
  std::unique_ptr<app::StoredSettings> settings;
  std::unique_ptr<app::CredentialStore> credentials;
  std::unique_ptr<cloud::CloudQueueService> queue;
  std::unique_ptr<cloud::TimingStoreService> store;
  cloud::CloudUploadStatus status;
  std::unique_ptr<cloud::CloudSocketHolder> holder;
  std::unique_ptr<cloud::CloudSocketTextChannel> channel;
  AlwaysReachable reachable;
  std::unique_ptr<cloud::CloudRecordSender> sender;
  std::unique_ptr<cloud::CloudUploadWorker> worker;
  std::unique_ptr<cloud::LinkDataStore> link_store;
  std::unique_ptr<timing::LinkManager> manager;
  std::unique_ptr<timing::LinkDataCoordinator> coordinator;
  tools::FakeTimingDevice device;
  std::shared_ptr<timing::TimingLinkSession> session;
  runtime::EventBus::Subscription ready_subscription;
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;

  explicit Path(bool upload = true) {
    fake_cloud.start();
    config.database_dir = dir.path();
    pool = config.create_data_source();
    app::SchemaMigration(*pool).migrate();
    settings = std::make_unique<app::StoredSettings>(*pool);
    settings->set_bool(cloud::CloudUploadWorker::kLoginRequiredKey, false);
    credentials = std::make_unique<app::CredentialStore>(*pool);
    queue = std::make_unique<cloud::CloudQueueService>(*pool);
    store = std::make_unique<cloud::TimingStoreService>(*pool);
    cloud::CloudSocketSettings socket_settings;
    socket_settings.address = fake_cloud.socket_url();
    socket_settings.ca_file = fake_cloud.ca_file();
    holder = std::make_unique<cloud::CloudSocketHolder>(socket_settings);
    channel = std::make_unique<cloud::CloudSocketTextChannel>(*holder);
    sender = std::make_unique<cloud::CloudRecordSender>(*queue, *store, *channel, status);
    worker = std::make_unique<cloud::CloudUploadWorker>(*queue, *settings, *credentials, reachable,
                                                        *sender, status);
    link_store = std::make_unique<cloud::LinkDataStore>(*store, *worker);

    timing::LinkManagerSettings link;
    link.discovery.broadcast_address = "127.0.0.1";
    link.discovery.bind_address = "127.0.0.1";
    link.discovery.bind_port = 0;
    manager = std::make_unique<timing::LinkManager>(link);
    ready_subscription = manager->get_link_bus().subscribe<timing::LinkReadyEvent>(
        [this](const timing::LinkReadyEvent&) {
          std::lock_guard lock(mutex);
          ready = true;
          changed.notify_all();
        });
    timing::LinkDataCoordinatorSettings coordinator_settings;
    coordinator_settings.value_kind_code = 2;  // the fake device's value lists
    coordinator = std::make_unique<timing::LinkDataCoordinator>(
        manager->get_link_bus(), link_store.get(), nullptr, nullptr, nullptr,
        runtime::SystemClock::instance(), coordinator_settings);
    if (upload) worker->start();
    session = manager->create_link_session("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"),
                                           device.port(), timing::LinkKind::kSecondKind);
    manager->register_session(session);
    session->connect();
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 10s, [&] { return ready; })) {
      throw std::runtime_error("no handshake with the fake device");
    }
  }

  ~Path() {
    manager->stop();
    coordinator->stop();
    ready_subscription.unsubscribe();
    worker->stop();
    link_store->stop();
    holder->stop();
    device.stop();
    fake_cloud.stop();
  }

  // `count` new records (unique ids from `first`), three kinds in turn, as one burst.
  tools::Bytes burst(std::int64_t first, int count) {
    const auto frames = device.frames();
    tools::Bytes bytes;
    for (int i = 0; i < count; ++i) {
      const std::int64_t id = first + i;
      tools::Bytes frame;
      switch (i % 3) {
        case 0:
          frame = frames.record_update(true, id, static_cast<std::int32_t>(id), "runner");
          break;
        case 1:
          frame = frames.value_list(id, "split");
          break;
        default:
          frame = frames.record_list(7, {static_cast<std::uint32_t>(id)});
          break;
      }
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
  }
};

void BM_DeviceToCloud(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  Path path;
  std::int64_t next = 1;
  std::size_t arrived = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const tools::Bytes bytes = path.burst(next, records);
    next += records;
    state.ResumeTiming();
    if (!path.device.send(bytes)) {
      state.SkipWithError("the device could not send");
      break;
    }
    arrived += static_cast<std::size_t>(records);
    if (!path.fake_cloud.await_frames(arrived, std::chrono::minutes(5))) {
      state.SkipWithError("not every record reached the cloud");
      break;
    }
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * records, benchmark::Counter::kIsRate);
}

// The first half of the path alone: device to queued rows, the upload worker not running.
void BM_DeviceToQueue(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  Path path(false);
  std::int64_t next = 1;
  std::int64_t queued = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const tools::Bytes bytes = path.burst(next, records);
    next += records;
    state.ResumeTiming();
    if (!path.device.send(bytes)) {
      state.SkipWithError("the device could not send");
      break;
    }
    queued += records;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (path.queue->count({app::CloudQueueStatus::kNew}) < queued) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("not every record was queued");
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * records, benchmark::Counter::kIsRate);
}

}  // namespace

// Real time: the path waits on sockets and the disk, which CPU time does not see.
BENCHMARK(BM_DeviceToCloud)
    ->Arg(300)
    ->Arg(3'000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DeviceToQueue)
    ->Arg(3'000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
