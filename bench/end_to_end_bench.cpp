// The whole data path: records/s from the fake timing device to the fake cloud. The device sends
// a burst of frames over TCP (record updates, value lists and record lists in turn); the link
// session decodes and acknowledges them, the link-data coordinator builds and normalises the
// records, the link data store saves and queues them in SQLite, and the upload worker sends them
// over the WebSocket channel. An iteration ends when the last record of its burst reached the
// fake cloud; records_per_s counts records that arrived there, over real time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bench_fixtures.h"
#include "cloud/link_data_store.h"
#include "timing/link_data_coordinator.h"
#include "timing/link_manager.h"

namespace {

using namespace pacenet;
using namespace std::chrono_literals;

// Everything from the device to the cloud, wired as in the relay.
struct Path {
  bench::BenchDatabase database{"pacenet-e2e-bench-"};
  bench::FakeCloudChannel cloud_channel{database.dir.path()};
  bench::AlwaysReachable reachable;
  bench::UploadSide upload{*database.pool, cloud_channel.channel, reachable};
  std::unique_ptr<cloud::LinkDataStore> link_store;
  std::unique_ptr<timing::LinkManager> manager;
  std::unique_ptr<bench::ReadyWatch> ready;
  std::unique_ptr<timing::LinkDataCoordinator> coordinator;
  tools::FakeTimingDevice device;
  std::shared_ptr<timing::TimingLinkSession> session;

  explicit Path(bool upload_running = true) {
    upload.settings.set_bool(cloud::CloudUploadWorker::kLoginRequiredKey, false);
    link_store = std::make_unique<cloud::LinkDataStore>(upload.store, upload.worker);

    timing::LinkManagerSettings link;
    link.discovery.broadcast_address = "127.0.0.1";
    link.discovery.bind_address = "127.0.0.1";
    link.discovery.bind_port = 0;
    manager = std::make_unique<timing::LinkManager>(link);
    ready = std::make_unique<bench::ReadyWatch>(manager->get_link_bus());
    timing::LinkDataCoordinatorSettings coordinator_settings;
    coordinator_settings.value_kind_code = 2;  // the fake device's value lists
    coordinator = std::make_unique<timing::LinkDataCoordinator>(
        manager->get_link_bus(), link_store.get(), nullptr, nullptr, nullptr,
        runtime::SystemClock::instance(), coordinator_settings);
    if (upload_running) upload.worker.start();
    session = manager->create_link_session("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"),
                                           device.port(), timing::LinkKind::kSecondKind);
    manager->register_session(session);
    session->connect();
    ready->await_ready(10s);
  }

  ~Path() {
    manager->stop();
    coordinator->stop();
    ready.reset();
    upload.worker.stop();
    link_store->stop();
    device.stop();
  }

  // Sends the next `count` records as one burst; building it is not timed. False (the benchmark
  // skipped with the error) when the device could not send.
  bool send_burst(benchmark::State& state, int count) {
    state.PauseTiming();
    const tools::Bytes bytes = bench::record_burst(device.frames(), next_id, count);
    next_id += count;
    state.ResumeTiming();
    if (device.send(bytes)) return true;
    state.SkipWithError("the device could not send");
    return false;
  }

  std::int64_t next_id = 1;
};

void BM_DeviceToCloud(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  Path path;
  std::size_t arrived = 0;
  for (auto _ : state) {
    if (!path.send_burst(state, records)) break;
    arrived += static_cast<std::size_t>(records);
    if (!path.cloud_channel.fake_cloud.await_frames(arrived, std::chrono::minutes(5))) {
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
  std::int64_t queued = 0;
  for (auto _ : state) {
    if (!path.send_burst(state, records)) break;
    queued += records;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (path.upload.queue.count({app::CloudQueueStatus::kNew}) < queued) {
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
