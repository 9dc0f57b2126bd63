// Frame-to-acknowledgement latency through a real loopback socket: the fake timing device sends
// one value-list frame, the relay's session decodes it and queues its acknowledgement, and the
// device times the acknowledgement's arrival. Reports p50 and p99 in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "fake_timing_device/fake_timing_device.h"
#include "runtime/event_bus.h"
#include "timing/second_kind_link_session.h"

namespace {

using namespace std::chrono_literals;
using pacenet::tools::RelayFrame;
using pacenet::tools::RelayFrameKind;

// Counts the acknowledgements the device receives.
struct AckCounter {
  // Guards count, which the device's frame callback raises while the benchmark waits on it.
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t count = 0;

  void add() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    arrived.notify_all();
  }
  // Here n is a running total since the start, not a number of new arrivals, so an acknowledgement
  // that comes before the call still satisfies it. Returns false after 10 s.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return count >= n; });
  }
};

void BM_FrameToAcknowledgement(benchmark::State& state) {
  auto counter = std::make_shared<AckCounter>();
  pacenet::tools::FakeTimingDeviceOptions options;
  // The callback holds its own shared_ptr, so the counter lives as long as the callback does.
  // Frames of other kinds are not counted.
  options.on_frame = [counter](const RelayFrame& frame) {
    if (frame.kind == RelayFrameKind::kEmptyAck) counter->add();
  };
  options.poll_interval = 1ms;
  pacenet::tools::FakeTimingDevice device(options);
  pacenet::runtime::EventBus link_bus(
      pacenet::runtime::EventBus::Options::default_setup("bench-link-bus"));
  pacenet::timing::TimingLinkSessionSettings settings;
  settings.link.read_timeout = 30s;
  auto session = std::make_shared<pacenet::timing::SecondKindLinkSession>(
      "127.0.0.1", Poco::Net::IPAddress("127.0.0.1"), device.port(), link_bus, settings);
  session->connect();
  // Sending starts only after the announcement and at least three received frames, which keeps
  // connection set-up out of the first sample.
  if (!device.await_announcement(10s) ||
      !device.await_received([](const auto& frames) { return frames.size() >= 3; }, 10s)) {
    state.SkipWithError("no handshake");
    return;
  }
  const auto frame = device.frames().value_list(1, "latency");
  std::vector<double> micros;
  // Space is reserved up front so that the vector does not reallocate between samples.
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  std::size_t acks = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    device.send(frame);
    // One frame is outstanding at a time: the fifth iteration waits for a total of five before the
    // sixth sends, so no sample includes queueing behind an earlier frame.
    if (!counter->wait_for(++acks)) {
      state.SkipWithError("no acknowledgement");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  session->close();
  // With no samples, the index arithmetic below would read outside the vector.
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
// The fixed count gives the p99 a steady base: of 2,000 sorted samples it takes index 1980,
// leaving 19 above it.
BENCHMARK(BM_FrameToAcknowledgement)->Iterations(2'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
