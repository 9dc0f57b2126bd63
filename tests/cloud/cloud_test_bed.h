#pragma once
// What the channel tests share: a fake cloud on loopback with its certificates in a temporary
// directory, channel settings that trust it with time-outs short enough for tests, and a recorder
// of the client callbacks that can be waited on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cloud_socket_client.h"
#include "cloud/cloud_socket_settings.h"
#include "fake_cloud/fake_cloud.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace pacenet::cloud {

using namespace std::chrono_literals;

// How long a test waits for something that should happen at once.
constexpr auto kDeadline = 10s;

inline tools::FakeCloudOptions fake_cloud_options(const std::filesystem::path& dir,
                                                  std::uint16_t port = 0) {
  tools::FakeCloudOptions options;
  options.dir = dir;
  options.port = port;
  options.io_timeout = 5s;
  return options;
}

// Settings for `cloud`: its address, its CA, socket time-outs of a few seconds (real, and only
// reached when something is broken).
inline CloudSocketSettings settings_for(const tools::FakeCloud& cloud) {
  CloudSocketSettings settings;
  settings.address = cloud.socket_url();
  settings.ca_file = cloud.ca_file();
  settings.connect_timeout = 5s;
  settings.open_timeout = kDeadline;
  settings.send_timeout = 5s;
  settings.receive_timeout = 5s;
  return settings;
}

// The cloud's port is a reserved one: a test that sends the cloud away brings it back on the same
// port, and an ephemeral one could be taken meanwhile.
class CloudTestBed : public ::testing::Test {
 protected:
  CloudTestBed() : cloud_(fake_cloud_options(dir_.path(), cloud_port_.port())) { cloud_.start(); }

  test::TempDir dir_;
  const test::FixedPort cloud_port_;
  tools::FakeCloud cloud_;
};

// Records what a CloudSocketClient reports.
class ClientEvents {
 public:
  struct Close {
    int code;
    std::string reason;
  };

  CloudSocketClient::Callbacks callbacks() {
    return {[this] { record([&] { ++opens_; }); },
            [this](const std::string& text) { record([&] { messages_.push_back(text); }); },
            [this](int code, const std::string& reason) {
              record([&] { closes_.push_back({code, reason}); });
            },
            [this](const std::string& payload) { record([&] { pongs_.push_back(payload); }); }};
  }

  bool await_opens(int count) {
    return await([&] { return opens_ >= count; });
  }
  bool await_messages(std::size_t count) {
    return await([&] { return messages_.size() >= count; });
  }
  bool await_closes(std::size_t count) {
    return await([&] { return closes_.size() >= count; });
  }
  int opens() {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool await_pongs(std::size_t count) {
    return await([&] { return pongs_.size() >= count; });
  }
  std::vector<std::string> pongs() {
    std::lock_guard lock(mutex_);
    return pongs_;
  }
  std::vector<Close> closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  template <class F>
  void record(F change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  template <class Pred>
  bool await(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, pred);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int opens_ = 0;                      // guarded by mutex_
  std::vector<std::string> messages_;  // guarded by mutex_
  std::vector<Close> closes_;          // guarded by mutex_
  std::vector<std::string> pongs_;     // guarded by mutex_
};

}  // namespace pacenet::cloud
