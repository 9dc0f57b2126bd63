// Publish-to-handler throughput of the event bus: each publisher thread publishes a batch and
// waits until the handler has counted all of it, for both bus set-ups and both publish paths.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/event_bus.h"

namespace {

using pacenet::runtime::EventBus;

constexpr std::uint64_t kBatch = 1000;
constexpr std::size_t kMaxPublishers = 8;

enum class Setup { kDefault, kConfigured };
enum class Path { kPublish, kPublishAsync };

struct Tick {
  std::size_t publisher = 0;
};

// One bus shared by the publisher threads of a run; each publisher has its own counter.
class BusUnderLoad {
 public:
  explicit BusUnderLoad(Setup setup)
      : bus_(setup == Setup::kDefault ? EventBus::Options::default_setup("bench")
                                      : EventBus::Options::configured_setup("bench")) {
    subscription_ = bus_.subscribe<Tick>([this](const Tick& tick) {
      auto& count = counts_[tick.publisher].value;
      // Publishers wait for whole batches, so waking them once per batch is enough.
      if ((count.fetch_add(1, std::memory_order_release) + 1) % kBatch == 0) count.notify_all();
    });
  }

  void publish_batch(std::size_t publisher, Path path) {
    for (std::uint64_t i = 0; i < kBatch; ++i) {
      if (path == Path::kPublish) {
        bus_.publish(Tick{publisher});
      } else {
        bus_.publish_async(Tick{publisher});
      }
    }
  }

  void await_count(std::size_t publisher, std::uint64_t target) {
    auto& count = counts_[publisher].value;
    for (auto seen = count.load(std::memory_order_acquire); seen < target;
         seen = count.load(std::memory_order_acquire)) {
      count.wait(seen, std::memory_order_acquire);
    }
  }

 private:
  struct alignas(64) Count {
    std::atomic<std::uint64_t> value{0};
  };

  EventBus bus_;
  std::array<Count, kMaxPublishers> counts_;
  EventBus::Subscription subscription_;  // Declared last: unsubscribed before the rest goes.
};

// Thread 0 builds the bus before the measured loop and drops it after; the benchmark library
// holds every thread at the start and end of the loop, so the others only see a live bus.
std::unique_ptr<BusUnderLoad> shared_bus;

void publish_to_handler(benchmark::State& state, Setup setup, Path path) {
  if (state.thread_index() == 0) shared_bus = std::make_unique<BusUnderLoad>(setup);
  const auto publisher = static_cast<std::size_t>(state.thread_index());
  std::uint64_t target = 0;
  for (auto _ : state) {
    shared_bus->publish_batch(publisher, path);
    target += kBatch;
    shared_bus->await_count(publisher, target);
  }
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(target), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) shared_bus.reset();
}

}  // namespace

int main(int argc, char** argv) {
  for (const Setup setup : {Setup::kDefault, Setup::kConfigured}) {
    for (const Path path : {Path::kPublish, Path::kPublishAsync}) {
      const auto name =
          fmt::format("{}/{}", setup == Setup::kDefault ? "default_setup" : "configured_setup",
                      path == Path::kPublish ? "publish" : "publish_async");
      benchmark::RegisterBenchmark(name.c_str(), publish_to_handler, setup, path)
          ->Threads(1)
          ->Threads(static_cast<int>(kMaxPublishers))
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
