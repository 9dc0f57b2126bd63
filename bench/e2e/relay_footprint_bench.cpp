// The running relay's footprint: the real pacenet-relay (build it in the release configuration)
// against the fake cloud and the fake timing device on loopback. Reports
//  - idle: resident memory and CPU share once the relay has settled with a connected device and
//    an open cloud channel and nothing to do;
//  - load: resident memory (highest sample and the process's peak) and CPU share while the device
//    sends 1,000 records/s (a burst of 100 every 100 ms) for the load period, and how many of the
//    uploads had arrived at the fake cloud at its end and how long the rest took;
//  - reconnects: resident memory after the device's first drop and reconnect, and after the
//    last of N (each connection has its own read buffer, which must go when it ends);
//  - start-up: the time from starting the process to its "running" line, over the time of
//    `pacenet-relay --version` (the cost of loading the program), for the first start of a fresh
//    configuration and the median of the starts after it.
// At the end it prints each goal next to its figure: idle RSS <= 30 MB, RSS growth over the
// load <= 5 MB, start-up (a later start) <= 60 ms over --version's time.
//
//   relay_footprint_bench [--idle-s=N] [--load-s=N] [--rate=N] [--reconnects=N] [--starts=N]
//                         [--show-log=1] [-- relay options...]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/relay_process.h"
#include "fake_cloud/fake_cloud.h"
#include "fake_timing_device/fake_timing_device.h"
#include "record_bursts.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sample {
  long rss_kb = 0;
  long peak_kb = 0;
  double cpu_s = 0;  // user + system since the start
};

Sample sample(pid_t pid) {
  Sample s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) s.peak_kb = std::stol(line.substr(6));
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces) start after the last ')'.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  s.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return s;
}

long arg(int argc, char** argv, const std::string& name, long fallback) {
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--" + name + "=", 0) == 0) return std::stol(a.substr(name.size() + 3));
  }
  return fallback;
}

// The median of `values` (which it sorts); 0 for none.
double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

double since_ms(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Milliseconds from starting the relay with `args` to its line `until`, or a negative value when
// it does not come. The relay is stopped before returning.
double time_to(const std::vector<std::string>& args, const std::string& until) {
  const auto begin = Clock::now();
  pacenet::test::RelayProcess relay(args);
  const bool seen = relay.await_output(until, 60s);
  const double ms = since_ms(begin);
  relay.signal(SIGTERM);
  if (!relay.wait_exit(60s)) std::cerr << "a relay did not stop:\n" << relay.output();
  if (!seen) std::cerr << "no line '" << until << "':\n" << relay.output();
  return seen ? ms : -1;
}

// Milliseconds from starting the relay with `args` to its exit (negative when it does not end).
double time_to_exit(const std::vector<std::string>& args) {
  const auto begin = Clock::now();
  pacenet::test::RelayProcess relay(args);
  return relay.wait_exit(60s) ? since_ms(begin) : -1;
}

void report_goal(const char* what, double value, const char* unit, double goal) {
  std::printf("%-48s %8.1f %s  (goal <= %.0f %s: %s)\n", what, value, unit, goal, unit,
              value <= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const long idle_s = arg(argc, argv, "idle-s", 20);
  const long load_s = arg(argc, argv, "load-s", 60);
  const long rate = arg(argc, argv, "rate", 1000);
  const long reconnects = arg(argc, argv, "reconnects", 200);
  const long starts = std::max(2L, arg(argc, argv, "starts", 7));

  pacenet::test::TempDir dir;
  pacenet::tools::FakeCloudOptions cloud_options;
  cloud_options.dir = dir.path() / "cloud";
  std::filesystem::create_directories(cloud_options.dir);
  pacenet::tools::FakeCloud cloud(cloud_options);
  cloud.start();
  pacenet::tools::FakeTimingDevice device;

  std::vector<std::string> args{
      "--headless",
      "--config.dir=" + (dir.path() / "config").string(),
      "--database.dir=" + (dir.path() / "database").string(),
      "--relay.logs.dir=" + (dir.path() / "logs").string(),
      "--relay.instance.port=0",
      "--relay.shutdown.pause.ms=0",
      "--link.reconnect.period.ms=100",
      "--link.address=127.0.0.1:" + std::to_string(device.port()),
      "--cloud.base.url=" + cloud.base_url(),
      "--cloud.socket.address=" + cloud.socket_url(),
      "--cloud.ca.file=" + cloud.ca_file().string(),
      "--cloud.login.required=false",
      "--ssh.port=0",
      "--web.port=0",
      "--web.dir=" + std::string(PACENET_SOURCE_DIR) + "/web",
  };
  const auto rest = std::find(argv + 1, argv + argc, std::string("--"));
  if (rest != argv + argc) args.insert(args.end(), rest + 1, argv + argc);

  // Start-up, before the measured relay: the first start makes the configuration's files.
  std::vector<double> version_ms;
  for (long i = 0; i < starts; ++i) {
    version_ms.push_back(time_to_exit({"--version"}));
  }
  const double first_start_ms = time_to(args, "PacenetRelay is running");
  std::vector<double> start_ms;
  for (long i = 1; i < starts; ++i) start_ms.push_back(time_to(args, "PacenetRelay is running"));
  const double version_median = median(version_ms);
  const double start_median = median(start_ms);

  pacenet::test::RelayProcess relay(args);
  if (!relay.await_output("PacenetRelay is running", 60s) || !relay.await_output("is ready", 60s)) {
    std::cerr << "the relay did not start:\n" << relay.output();
    return 1;
  }
  // One record first, so that the cloud channel is open before the idle measurement.
  device.send(pacenet::bench::record_burst(device.frames(), 1, 1));
  cloud.await_frames(1, 30s);
  std::this_thread::sleep_for(5s);  // settle

  const Sample idle_start = sample(relay.pid());
  const auto idle_begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_s));
  const Sample idle_end = sample(relay.pid());
  const double idle_wall = std::chrono::duration<double>(Clock::now() - idle_begin).count();

  const std::size_t before = cloud.frames().size();
  const int per_burst = static_cast<int>(rate / 10);
  const Sample load_start = sample(relay.pid());

  const auto load_begin = Clock::now();
  long max_rss = 0;
  std::int64_t next = 1'000;
  long sent = 0;
  for (long tick = 0; tick < load_s * 10; ++tick) {
    device.send(pacenet::bench::record_burst(device.frames(), next, per_burst));
    next += per_burst;
    sent += per_burst;
    max_rss = std::max(max_rss, sample(relay.pid()).rss_kb);
    std::this_thread::sleep_until(load_begin + (tick + 1) * 100ms);
  }
  const Sample load_end = sample(relay.pid());
  const double load_wall = std::chrono::duration<double>(Clock::now() - load_begin).count();
  const std::size_t arrived_in_time = cloud.frames().size() - before;
  const auto drain_begin = Clock::now();
  cloud.await_frames(before + static_cast<std::size_t>(sent), 300s);
  const double drain_s = std::chrono::duration<double>(Clock::now() - drain_begin).count();
  const std::size_t arrived = cloud.frames().size() - before;
  const Sample drained = sample(relay.pid());

  // The device drops the link again and again; each time the relay connects anew.
  Sample after_first;
  long reconnected = 0;
  for (long i = 1; i <= reconnects; ++i) {
    const int connection = device.connections() + 1;
    device.close_connection();
    if (!device.await_announcement(30s, connection)) break;
    ++reconnected;
    if (i == 1) {
      std::this_thread::sleep_for(1s);  // let the handshake settle
      after_first = sample(relay.pid());
    }
  }
  std::this_thread::sleep_for(1s);
  const Sample after_all = sample(relay.pid());

  relay.signal(SIGTERM);
  const auto status = relay.wait_exit(60s);

  if (arg(argc, argv, "show-log", 0) != 0) std::cout << relay.output() << "\n";
  std::printf("idle over %.0f s:  RSS %ld kB, CPU %.2f %%\n", idle_wall, idle_end.rss_kb,
              100.0 * (idle_end.cpu_s - idle_start.cpu_s) / idle_wall);
  std::printf("load %ld records/s over %.0f s (%ld records):\n", rate, load_wall, sent);
  std::printf("  RSS highest sample %ld kB, end %ld kB, process peak %ld kB; CPU %.1f %%\n",
              max_rss, load_end.rss_kb, load_end.peak_kb,
              100.0 * (load_end.cpu_s - load_start.cpu_s) / load_wall);
  std::printf("  uploads at the fake cloud: %zu at the end of the load, %zu after %.1f s more\n",
              arrived_in_time, arrived, drain_s);
  std::printf("  RSS after the queue drained %ld kB\n", drained.rss_kb);
  std::printf(
      "reconnects: RSS %ld kB after the first, %ld kB after %ld (%+ld kB); exit status %d\n",
      after_first.rss_kb, after_all.rss_kb, reconnected, after_all.rss_kb - after_first.rss_kb,
      status.value_or(-1));
  std::printf("start-up to running: first %.1f ms, then median %.1f ms of %zu; --version %.1f ms\n",
              first_start_ms, start_median, start_ms.size(), version_median);

  std::printf("\n");
  report_goal("idle RSS (headless, console and web on)", idle_end.rss_kb / 1024.0, "MB", 30);
  report_goal("RSS growth over the load (highest - start)",
              static_cast<double>(max_rss - load_start.rss_kb) / 1024.0, "MB", 5);
  report_goal("start-up to running over --version's time", start_median - version_median, "ms", 60);
  if (load_s < 60 || rate < 1000) std::printf("(the load goal is for 60 s of 1,000 records/s)\n");
  return 0;
}
