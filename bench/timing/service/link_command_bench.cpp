// Requests of the link command service answered by the fake timing device over loopback, with
// the store and queue on a SQLite file: one fetch with its summary round trip (p50 and p99 in
// microseconds), and the chained full fetch of a record with 0 and 20 stored entries (5 and 25
// round trips, then one queue row).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_fixtures.h"
#include "cloud/link_command_backend.h"
#include "cloud/link_data_store.h"
#include "fake_timing_device/request_answers.h"
#include "timing/service/link_command_service.h"

namespace {

using namespace std::chrono_literals;
using namespace pacenet;

// The service as the relay wires it, with the upload worker offline so rows stay queued.
struct Rig {
  // Members are built from top to bottom and destroyed in reverse, so the order here matters: the
  // uploader takes the database's pool, and the store and backend take the uploader's parts.
  bench::BenchDatabase database{"pacenet-link-command-bench-"};
  bench::OfflineUploader uploader{*database.pool};
  cloud::LinkDataStore link_store{uploader.upload.store, uploader.upload.worker};
  cloud::LinkCommandBackend backend{uploader.upload.store, uploader.upload.worker,
                                    uploader.upload.settings};
  runtime::EventBus app_bus{runtime::EventBus::Options::default_setup("bench-app-bus")};
  // The lambda runs on the spot, so the device gets its finished options at construction and the
  // constructor body can already ask it for its port.
  tools::FakeTimingDevice device{[] {
    tools::FakeTimingDeviceOptions options;
    options.answer = tools::answer_request;
    options.poll_interval = 1ms;
    return options;
  }()};
  std::unique_ptr<timing::LinkCommandService> service;
  std::unique_ptr<bench::ReadyWatch> ready;
  std::shared_ptr<timing::TimingLinkSession> session;

  Rig() {
    timing::LinkCommandServiceSettings s;
    s.link_address = "127.0.0.1:" + std::to_string(device.port());
    s.manager.session.link.read_timeout = 30s;
    s.manager.discovery.broadcast_address = "127.0.0.1";
    s.manager.discovery.bind_address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so no fixed one has to be available.
    s.manager.discovery.bind_port = 0;
    service = std::make_unique<timing::LinkCommandService>(backend, backend, backend, app_bus,
                                                           &link_store, nullptr, s);
    // The watch is attached to the link bus before start(), or a ready event sent during start-up
    // could pass unseen.
    ready = std::make_unique<bench::ReadyWatch>(service->get_link_manager().get_link_bus());
    service->start();
    ready->await_ready(10s);
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Readiness alone does not end the wait: the loop polls until a session is there, for at most
    // 10 s more, and the assignment in the condition keeps the one it finds.
    while (!(session = service->current_session()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    if (!session) throw std::runtime_error("the link manager has no connected session");
  }

  ~Rig() {
    // The watch was built on a bus reached through the service, so it goes first; the store stops
    // only after the service that was given it.
    ready.reset();
    service->stop();
    link_store.stop();
  }

  void save(std::int64_t id, std::optional<std::int64_t> parent, app::StoredRecordKind kind,
            std::optional<std::int32_t> entry_count = std::nullopt) {
    app::StoredRecord record;
    record.record_id = id;
    record.kind = kind;
    record.parent_id = parent;
    record.entry_count = entry_count;
    uploader.upload.store.save(record);
  }
};

void BM_FetchRecordRoundTrip(benchmark::State& state) {
  Rig rig;
  rig.save(1, std::nullopt, app::StoredRecordKind::kTimingRecord);
  std::vector<double> micros;
  for (auto _ : state) {
    // Each request is timed on its own because percentiles need single samples; the end time is
    // taken before push_back, so growing the vector is not in the sample.
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rig.service->fetch_record(rig.session, 1));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  // With no samples, size() - 1 would wrap around and the indexing would run past the end.
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    // With 1000 samples this is index 990 and the p50 above index 500; with one sample both are
    // index 0.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.SetItemsProcessed(state.iterations());
}
// The calling thread mostly waits for answers, so rates are based on wall time, not its CPU time.
BENCHMARK(BM_FetchRecordRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FullFetch(benchmark::State& state) {
  Rig rig;
  const auto entries = static_cast<std::int32_t>(state.range(0));
  rig.save(1, std::nullopt, app::StoredRecordKind::kTimingRecord);
  rig.save(2, 1, app::StoredRecordKind::kTimingRecord);
  // Record 3 hangs under record 2, which hangs under record 1; the loop fetches the middle one,
  // and only record 3 carries the entry count.
  rig.save(3, 2, app::StoredRecordKind::kDetailRecord, entries);
  for (auto _ : state) benchmark::DoNotOptimize(rig.service->fetch_record_full(rig.session, 2, 0));
  // Worked out from the argument, not counted: a change to the fetch chain must be carried over
  // here by hand.
  state.counters["round_trips"] = 5 + entries;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullFetch)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
