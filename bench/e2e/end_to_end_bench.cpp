// The whole data path: records/s from the fake timing device to the fake cloud. The device sends
// a burst of frames over TCP (record updates, value lists and record lists in turn); the link
// session decodes and acknowledges them, the link-data coordinator builds and normalises the
// records, the link data store saves and queues them in SQLite, and the upload worker sends them
// over the WebSocket channel. An iteration ends when the last record of its burst reached the
// fake cloud; records_per_s counts records that arrived there, over real time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "device_path.h"

namespace {

using namespace pacenet;
using namespace std::chrono_literals;

// The relay's path, and the next bursts of records its device sends.
struct Path : bench::DevicePath {
  explicit Path(bool upload_running = true) : DevicePath(upload_running) {}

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

  // Waits until `count` rows are queued; false (the benchmark skipped with the error) when they
  // are not within minutes. Polls: the benchmark has nothing to wait on but the database.
  bool await_queued(benchmark::State& state, std::int64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (upload.queue.count({app::CloudQueueStatus::kNew}) < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("not every record was queued");
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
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

// Device to cloud against the raw insert loop, in equal batches one right after the other on the
// same disk: e2e_vs_raw is the path's records/s over the loop's rows/s (goal: at least 0.5).
void BM_DeviceToCloudVsRaw(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  Path path;
  bench::RawSqliteInsertLoop raw(path.database.dir.path());
  double raw_seconds = 0;
  double path_seconds = 0;
  std::size_t arrived = 0;
  for (auto _ : state) {
    raw_seconds += raw.run(records);
    const tools::Bytes bytes = bench::record_burst(path.device.frames(), path.next_id, records);
    path.next_id += records;
    const auto start = std::chrono::steady_clock::now();
    if (!path.device.send(bytes)) {
      state.SkipWithError("the device could not send");
      return;
    }
    arrived += static_cast<std::size_t>(records);
    if (!path.cloud_channel.fake_cloud.await_frames(arrived, std::chrono::minutes(5))) {
      state.SkipWithError("not every record reached the cloud");
      return;
    }
    path_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double total = static_cast<double>(state.iterations()) * records;
  state.counters["raw_rows_per_s"] = total / raw_seconds;
  state.counters["records_per_s"] = total / path_seconds;
  state.counters["e2e_vs_raw"] = raw_seconds / path_seconds;
  state.counters["goal_e2e_vs_raw"] = 0.5;
  state.counters["commits"] = static_cast<double>(path.link_store->commits());
}

// A backlog of 10,000 queued rows (brought in by the device while the worker was stopped) drained
// to the fake cloud, against the raw insert loop of as many rows on the same disk: drain_vs_raw is
// the drain's rows/s over the loop's (goal: at least 2).
void BM_DrainVsRaw(benchmark::State& state) {
  constexpr int kBacklog = 10'000;
  for (auto _ : state) {
    state.PauseTiming();
    Path path(false);
    std::int64_t queued = 0;
    while (queued < kBacklog) {
      const int burst = std::min(1'000, kBacklog - static_cast<int>(queued));
      const tools::Bytes bytes = bench::record_burst(path.device.frames(), path.next_id, burst);
      path.next_id += burst;
      if (!path.device.send(bytes)) {
        state.SkipWithError("the device could not send");
        return;
      }
      queued += burst;
      if (!path.await_queued(state, queued)) return;
    }
    bench::RawSqliteInsertLoop raw(path.database.dir.path());
    const double raw_seconds = raw.run(kBacklog);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    path.upload.worker.start();
    if (!path.cloud_channel.fake_cloud.await_frames(kBacklog, std::chrono::minutes(5))) {
      state.SkipWithError("the backlog did not reach the cloud");
      return;
    }
    const double drain_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    state.counters["raw_rows_per_s"] = kBacklog / raw_seconds;
    state.counters["drain_rows_per_s"] = kBacklog / drain_seconds;
    state.counters["drain_vs_raw"] = raw_seconds / drain_seconds;
    state.counters["goal_drain_vs_raw"] = 2;
    state.ResumeTiming();
  }
}

// The first half of the path alone: device to queued rows, the upload worker not running.
void BM_DeviceToQueue(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  Path path(false);
  std::int64_t queued = 0;
  for (auto _ : state) {
    if (!path.send_burst(state, records)) break;
    queued += records;
    if (!path.await_queued(state, queued)) return;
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

BENCHMARK(BM_DeviceToCloudVsRaw)
    ->Arg(3'000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DrainVsRaw)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DeviceToQueue)
    ->Arg(3'000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
