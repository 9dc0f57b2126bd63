// Decoder throughput over mixed frames, with 1, 100 and 10,000 frames per read, next to glibc's
// memmem finding the address of every frame in the same bytes (the cost of a plain scan), and
// over frames with 16 bytes of garbage behind each, with 1 and 100,000 frames per read (the cost
// must stay linear in the bytes received). After the runs it prints the ratios and their goals:
//   decoder / memmem at 1 and at 10,000 frames per read      >= 0.25
//   with garbage, 100,000 frames per read / 1 frame per read >= 0.5

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "timing/decode/link_input.h"
#include "timing/decode/link_io_exception.h"
#include "timing/decode/timing_stream_decoder.h"

namespace {

using namespace pacenet::timing;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 4> kSessionId{0x1A, 0x2B, 0x3C, 0x4D};
constexpr std::array<std::uint8_t, 6> kMac{0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};

class Le {
 public:
  Le& u8(std::uint32_t v) { return put(v, 1); }
  Le& i16(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 2); }
  Le& i32(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 4); }
  Le& i64(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 8); }
  Le& zeros(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
  Le& text(const std::string& s) {
    i32(static_cast<std::int64_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Bytes bytes;

 private:
  Le& put(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
};

Bytes frame(std::uint8_t type, std::uint8_t flags, std::array<std::uint8_t, 2> tag,
            const Bytes& payload) {
  Bytes b{type, flags, tag[0], tag[1]};
  b.insert(b.end(), kSessionId.begin(), kSessionId.end());
  b.insert(b.end(), kMac.begin(), kMac.end());
  b.insert(b.end(), {0x00, 0x00, 0x05, 0x00});
  b.resize(59, 0);
  Le length;
  length.i32(static_cast<std::int64_t>(payload.size()));
  b.insert(b.end(), length.bytes.begin(), length.bytes.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes status_frame() {
  Le le;
  le.i32(0);
  for (int list = 0; list < 3; ++list) le.i32(1).text("model").text("T9").zeros(11);
  le.i32(0).i32(0);
  le.i32(1).text("Main").zeros(10).i16(51674).u8(1).zeros(12).text("Hall").i32(0);
  le.i32(0);
  return frame(0x03, 0x00, {0x38, 0x00}, le.bytes);
}

Bytes record_list_frame(int n) {
  Le le;
  le.i32(n).i32(3);
  for (int r = 0; r < 3; ++r) le.zeros(20).i16(0).zeros(72);  // flags word 0: kept
  return frame(0x00, 0x80, {0x38, 0x00}, le.bytes);
}

Bytes value_list_frame(int n) {
  Le le;
  le.i64(n).i32(1).text("split").i32(2).i32(1).i64(1000).text("a").i32(2).i64(2000).text("b");
  return frame(0x3B, 0x00, {0x00, 0x00}, le.bytes);
}

Bytes update_frame(int n) {
  return frame(0x51, 0x00, {0x38, 0x00}, Le().i64(n).i32(1).i16(2).i64(3).text("update").bytes);
}

Bytes detail_frame(int n) {
  return frame(0x53, 0x00, {0x38, 0x00},
               Le().i32(n)
                   .i32(1)
                   .i32(1)
                   .u8(0)
                   .i16(2)
                   .text("k")
                   .text("v")
                   .i32(0)
                   .text("a")
                   .text("b")
                   .text("c")
                   .bytes);
}

Bytes short_notice() {
  Bytes b{0x00, 0x10, 0x00, 0x00};
  b.insert(b.end(), kSessionId.begin(), kSessionId.end());
  b.insert(b.end(), kMac.begin(), kMac.end());
  b.resize(67, 0x11);
  return b;
}

// Frame i of a run in which the kinds take turns, so that the chain order (which takes a later
// status frame before an earlier record list) would keep cutting from the middle of a burst.
Bytes mixed_frame(int i) {
  {
    Bytes f;
    switch (i % 6) {
      case 0:
        f = record_list_frame(i);
        break;
      case 1:
        f = value_list_frame(i);
        break;
      case 2:
        f = update_frame(i);
        break;
      case 3:
        f = detail_frame(i);
        break;
      case 4:
        f = status_frame();
        break;
      default:
        f = short_notice();
        break;
    }
    return f;
  }
}

// Hands out the bursts in turn, one per read, over and over.
class RepeatingInput final : public LinkInput {
 public:
  explicit RepeatingInput(std::vector<Bytes> bursts) : bursts_(std::move(bursts)) {}
  std::size_t read_some(std::span<std::uint8_t> buffer) override {
    const Bytes& burst = bursts_[next_];
    next_ = (next_ + 1) % bursts_.size();
    const std::size_t n = std::min(buffer.size(), burst.size());
    std::copy_n(burst.begin(), n, buffer.begin());
    return n;
  }
  std::size_t available() override { return 0; }

 private:
  std::vector<Bytes> bursts_;
  std::size_t next_ = 0;
};

constexpr std::size_t kGarbageSize = 16;

// Bursts of `per_read` frames each, cut from one run of mixed frames: six of them when that makes
// one frame per read still see every kind, else one. With `garbage`, 16 random bytes follow each
// frame (never an address or marker: the chain keeps them until a notice drops them).
std::vector<Bytes> mixed_bursts(int per_read, bool garbage) {
  std::mt19937 random(7);
  const int count = per_read < 6 ? 6 : 1;
  std::vector<Bytes> bursts;
  for (int b = 0; b < count; ++b) {
    Bytes burst;
    for (int i = 0; i < per_read; ++i) {
      const Bytes f = mixed_frame(b * per_read + i);
      burst.insert(burst.end(), f.begin(), f.end());
      if (garbage) {
        for (std::size_t g = 0; g < kGarbageSize; ++g) {
          burst.push_back(static_cast<std::uint8_t>(0x40 + random() % 0x3F));
        }
      }
    }
    bursts.push_back(std::move(burst));
  }
  return bursts;
}

std::size_t average_size(const std::vector<Bytes>& bursts) {
  std::size_t total = 0;
  for (const auto& b : bursts) total += b.size();
  return total / bursts.size();
}

void decode_bursts(benchmark::State& state, bool garbage, bool arrival) {
  const int per_read = static_cast<int>(state.range(0));
  const std::vector<Bytes> bursts = mixed_bursts(per_read, garbage);
  RepeatingInput input(bursts);
  TimingStreamDecoderSettings settings;
  settings.arrival_order = arrival;
  settings.read_buffer_size = std::max(settings.read_buffer_size, 2 * average_size(bursts));
  TimingStreamDecoder decoder(LinkKind::kSecondKind, settings);
  LocalIdentity identity;
  identity.session_id = kSessionId;
  identity.mac = kMac;
  decoder.set_local_identity(identity);
  std::int64_t frames = 0;
  for (auto _ : state) {
    int got = 0;
    do {
      if (decoder.read(input)) ++got;
    } while (decoder.pending());
    // Garbage waits for the next notice; at most the garbage of one round of kinds stays.
    const std::size_t left = garbage ? 6 * kGarbageSize : 0;
    if (got != per_read || decoder.buffered_bytes() > left) {
      state.SkipWithError("the burst did not decode whole");
      break;
    }
    frames += got;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * average_size(bursts)));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_DecodeMixedFrames(benchmark::State& state) {
  decode_bursts(state, false, state.range(1) != 0);
}
// Second argument 0: the messages in the chain's order by the chain alone, for comparison.
BENCHMARK(BM_DecodeMixedFrames)
    ->ArgNames({"frames_per_read", "arrival"})
    ->Args({1, 1})
    ->Args({100, 1})
    ->Args({10'000, 1})
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({10'000, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_DecodeFramesWithGarbage(benchmark::State& state) { decode_bursts(state, true, true); }
BENCHMARK(BM_DecodeFramesWithGarbage)
    ->ArgNames({"frames_per_read"})
    ->Arg(1)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);

// glibc memmem finding the address of every frame in the same bursts, one call per frame.
void BM_MemmemScan(benchmark::State& state) {
  const std::vector<Bytes> bursts = mixed_bursts(static_cast<int>(state.range(0)), false);
  std::array<std::uint8_t, 10> address{};
  std::copy(kSessionId.begin(), kSessionId.end(), address.begin());
  std::copy(kMac.begin(), kMac.end(), address.begin() + 4);
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const Bytes& burst = bursts[next];
    next = (next + 1) % bursts.size();
    const std::uint8_t* at = burst.data();
    const std::uint8_t* const end = burst.data() + burst.size();
    while (const void* hit =
               memmem(at, static_cast<std::size_t>(end - at), address.data(), address.size())) {
      ++found;
      at = static_cast<const std::uint8_t*>(hit) + 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * average_size(bursts)));
}
BENCHMARK(BM_MemmemScan)->ArgNames({"frames_per_read"})->Arg(1)->Arg(10'000);

// Keeps every run's bytes per second for the ratios.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void print_ratios() const {
    std::printf("\n");
    ratio("decoder / memmem, 1 frame per read", "BM_DecodeMixedFrames/frames_per_read:1/arrival:1",
          "BM_MemmemScan/frames_per_read:1", 0.25);
    ratio("decoder / memmem, 10,000 frames per read",
          "BM_DecodeMixedFrames/frames_per_read:10000/arrival:1",
          "BM_MemmemScan/frames_per_read:10000", 0.25);
    ratio("with garbage, 100,000 / 1 frame per read",
          "BM_DecodeFramesWithGarbage/frames_per_read:100000",
          "BM_DecodeFramesWithGarbage/frames_per_read:1", 0.5);
  }

 private:
  void ratio(const char* what, const std::string& over, const std::string& under,
             double goal) const {
    const auto a = rates_.find(over);
    const auto b = rates_.find(under);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) {
      std::printf("%-44s  not measured (goal >= %.2f)\n", what, goal);
      return;
    }
    const double value = a->second / b->second;
    std::printf("%-44s  %.3f  (goal >= %.2f: %s)\n", what, value, goal,
                value >= goal ? "met" : "NOT met");
  }
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
