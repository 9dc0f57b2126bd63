// Encode throughput of outgoing frames (frames/s), for a typical query command (three parameters,
// one read from the clock), the same command built and encoded as a send operation does, and the
// two acknowledgements the relay sends most. "allocs" counts heap allocations per frame, which
// should stay at one for encoding alone.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "timing/frames/command_context.h"
#include "timing/frames/empty_ack.h"
#include "timing/frames/fetch_command_c.h"
#include "timing/frames/module_directory_reply.h"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Replaced to count allocations. g++ 12 takes the malloc/free pair inside replaced allocation
// functions for a mismatch; it is the replacement itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace pacenet::timing;

OutgoingAddress bench_address() {
  return {{192, 168, 1, 5},
          {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6},
          {0x12, 0x34, 0x56, 0x78},
          {0x02, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}};
}

void report(benchmark::State& state, std::size_t allocs_before, std::size_t frame_size) {
  const auto frames = static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations.load() - allocs_before) / frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_size));
}

template <class Message>
void encode_loop(benchmark::State& state, const Message& message) {
  const std::size_t size = message.encode().size();
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    auto frame = message.encode();
    benchmark::DoNotOptimize(frame.data());
  }
  report(state, before, size);
}

void BM_EncodeQueryCommand(benchmark::State& state) {
  const CommandContext context{bench_address(), 4711, Charset::utf8()};
  encode_loop(state, FetchCommandC(context, 9'000'000'001, 12, true));
}
BENCHMARK(BM_EncodeQueryCommand);

void BM_BuildAndEncodeQueryCommand(benchmark::State& state) {
  CommandContext context{bench_address(), 0, Charset::utf8()};
  const std::size_t size = FetchCommandC(context, 9'000'000'001, 12, true).encode().size();
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    ++context.sequence_number;
    const FetchCommandC command(context, 9'000'000'001, 12, true);
    auto frame = command.encode();
    benchmark::DoNotOptimize(frame.data());
  }
  report(state, before, size);
}
BENCHMARK(BM_BuildAndEncodeQueryCommand);

void BM_EncodeEmptyAck(benchmark::State& state) { encode_loop(state, EmptyAck(bench_address())); }
BENCHMARK(BM_EncodeEmptyAck);

void BM_EncodeModuleDirectoryReply(benchmark::State& state) {
  encode_loop(state, ModuleDirectoryReply(bench_address()));
}
BENCHMARK(BM_EncodeModuleDirectoryReply);

}  // namespace

BENCHMARK_MAIN();
