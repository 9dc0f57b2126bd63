// fake-timing-device: the fake timing device as a program, for trying the relay by hand. Listens
// on 127.0.0.1, answers the relay's announcement, and then sends a status frame, a value list and
// a record list every few seconds, printing what the relay sends, until SIGINT or SIGTERM. It
// answers the relay's requests from a few records of its own (DeviceRecords: an event 10, its
// heat 30 with two entries, and the runners 40 and 41 of the heat), and discovery probes on a UDP
// port of its own (printed at start).
//
//   fake-timing-device [--port=N] [--interval-ms=N]

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "fake_timing_device/device_records.h"
#include "fake_timing_device/discovery_datagrams.h"
#include "fake_timing_device/fake_discovery_responder.h"
#include "fake_timing_device/fake_timing_device.h"

namespace {

int usage() {
  std::cerr << "usage: fake-timing-device [--port=N] [--interval-ms=N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pacenet::tools::FakeTimingDeviceOptions options;
  long interval_ms = 5'000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--port=")) {
      const long port = std::strtol(argv[i] + 7, nullptr, 10);
      if (port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg.starts_with("--interval-ms=")) {
      interval_ms = std::strtol(argv[i] + 14, nullptr, 10);
      if (interval_ms <= 0) return usage();
    } else {
      return usage();
    }
  }
  const pacenet::tools::DeviceRecords records({
      {10, std::nullopt, "Evening race", {}},
      {30, 10, "Heat 1", {{1, 61'250'000, 7'001, "lap 1"}, {2, 122'900'000, 7'002, "lap 2"}}},
      {40, 30, "Runner 40", {}},
      {41, 30, "Runner 41", {}},
  });
  options.answer = [&records](const pacenet::tools::RelayFrame& frame,
                              const pacenet::tools::DeviceFrames& frames) {
    return records.answer(frame, frames);
  };
  options.on_frame = [](const pacenet::tools::RelayFrame& frame) {
    std::cout << "relay sent " << pacenet::tools::relay_frame_kind_name(frame.kind) << " ("
              << frame.bytes.size() << " bytes)";
    if (!frame.command_name.empty()) std::cout << " " << frame.command_name;
    std::cout << std::endl;
  };

  // Blocked before the device thread starts, so that only sigtimedwait below takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  pacenet::tools::FakeTimingDevice device(options);
  std::cout << "fake timing device on 127.0.0.1:" << device.port() << std::endl;
  pacenet::tools::discovery::Reply reply;
  reply.name = "Fake device";
  reply.ip[0] = 127;
  reply.ip[1] = 0;
  reply.ip[2] = 0;
  reply.ip[3] = 1;
  const pacenet::tools::FakeDiscoveryResponder responder(
      {pacenet::tools::discovery::reply_bytes(reply)});
  std::cout << "discovery replies on 127.0.0.1:" << responder.port() << " (UDP)" << std::endl;
  int round = 0;
  const timespec wait{interval_ms / 1000, (interval_ms % 1000) * 1'000'000};
  for (;;) {
    if (sigtimedwait(&signals, nullptr, &wait) >= 0) break;
    if (!device.await_announcement(std::chrono::milliseconds(0), device.connections())) continue;
    const auto frames = device.frames();
    ++round;
    pacenet::tools::Bytes burst = frames.status(1, "Main");
    const auto values = frames.value_list(round, "round");
    const auto records = frames.record_list(round, {static_cast<std::uint32_t>(round)});
    burst.insert(burst.end(), values.begin(), values.end());
    burst.insert(burst.end(), records.begin(), records.end());
    if (device.send(burst)) std::cout << "sent round " << round << std::endl;
  }
  device.stop();
  for (const auto& problem : device.problems()) std::cout << "problem: " << problem << std::endl;
  return 0;
}
