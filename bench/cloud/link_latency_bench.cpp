// Frame-to-acknowledgement latency through the relay's whole link path on loopback (a session
// that acknowledges a frame's records only once they are committed, the coordinator, the link
// data store over SQLite with synchronous FULL), next to the round trip of the same socket harness
// against a plain echo peer. Samples of the three are taken in turn, so that all see the same
// machine:
//   echo_*      a frame's bytes to an echo peer and back;
//   plain_*     a status frame, which carries no record: its acknowledgement waits for nothing
//               but the frames before it (goal: plain p99 at most 5 x echo p99);
//   records_*   a record-list frame: its acknowledgement waits for the commit of its record and
//               upload row; records_minus_plain_p50_us is what the commit adds.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device_path.h"

namespace {

using namespace std::chrono_literals;
using namespace pacenet;
using tools::RelayFrame;
using tools::RelayFrameKind;

// Counts the acknowledgements the device receives.
struct AckCounter {
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t count = 0;

  void add() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    arrived.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return count >= n; });
  }
};

// A peer that writes back what it reads, polled as the fake device polls its socket.
class EchoPeer {
 public:
  EchoPeer() : server_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    client_.connect(server_.address());
    client_.setNoDelay(true);
  }
  ~EchoPeer() {
    thread_.request_stop();
    client_.close();
  }

  // Sends `bytes` and reads them back; the round trip in microseconds.
  double round_trip(const tools::Bytes& bytes) {
    const auto start = std::chrono::steady_clock::now();
    client_.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    std::vector<std::uint8_t> back(bytes.size());
    std::size_t got = 0;
    while (got < back.size()) {
      const int n = client_.receiveBytes(back.data() + got, static_cast<int>(back.size() - got));
      if (n <= 0) throw std::runtime_error("the echo peer went away");
      got += static_cast<std::size_t>(n);
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  }

 private:
  void serve(std::stop_token stop) {
    Poco::Net::StreamSocket peer = server_.acceptConnection();
    peer.setNoDelay(true);
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (!stop.stop_requested()) {
      if (!peer.poll(Poco::Timespan(0, 1'000), Poco::Net::Socket::SELECT_READ)) continue;
      const int n = peer.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) return;
      peer.sendBytes(buffer.data(), n);
    }
  }

  Poco::Net::ServerSocket server_;
  Poco::Net::StreamSocket client_;
  std::jthread thread_;
};

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles percentiles(std::vector<double> micros) {
  if (micros.empty()) return {};
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

void BM_AckLatency(benchmark::State& state) {
  auto counter = std::make_shared<AckCounter>();
  tools::FakeTimingDeviceOptions options;
  options.on_frame = [counter](const RelayFrame& frame) {
    if (frame.kind == RelayFrameKind::kEmptyAck) counter->add();
  };
  options.poll_interval = 1ms;
  bench::DevicePath path(false, options);
  EchoPeer echo;
  const auto frames = path.device.frames();
  const tools::Bytes status = frames.status(1, "latency");
  std::vector<double> echo_us, plain_us, records_us;
  std::size_t acks = counter->count;
  std::uint32_t next_record = 1;
  const auto timed_ack = [&](const tools::Bytes& frame) {
    const auto start = std::chrono::steady_clock::now();
    path.device.send(frame);
    if (!counter->wait_for(++acks)) throw std::runtime_error("no acknowledgement");
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  };
  try {
    for (auto _ : state) {
      echo_us.push_back(echo.round_trip(status));
      plain_us.push_back(timed_ack(status));
      records_us.push_back(timed_ack(frames.record_list(7, {next_record++})));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const Percentiles e = percentiles(echo_us);
  const Percentiles p = percentiles(plain_us);
  const Percentiles r = percentiles(records_us);
  state.counters["echo_p50_us"] = e.p50;
  state.counters["echo_p99_us"] = e.p99;
  state.counters["plain_p50_us"] = p.p50;
  state.counters["plain_p99_us"] = p.p99;
  state.counters["plain_vs_echo_p99"] = e.p99 > 0 ? p.p99 / e.p99 : 0;
  state.counters["goal_plain_vs_echo_p99"] = 5;
  state.counters["records_p50_us"] = r.p50;
  state.counters["records_p99_us"] = r.p99;
  state.counters["records_minus_plain_p50_us"] = r.p50 - p.p50;
}
BENCHMARK(BM_AckLatency)->Iterations(1'000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
