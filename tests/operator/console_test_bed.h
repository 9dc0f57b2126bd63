#pragma once
// What the console tests share: a link manager that reaches the fake timing device on loopback,
// the status monitor over it, and a watch on the EXIT events of a bus.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "fake_timing_device/fake_timing_device.h"
#include "operator/relay_status_monitor.h"
#include "runtime/event_bus.h"
#include "timing/link/link_manager.h"
#include "timing/link/link_ready_event.h"
#include "timing/model/app_info.h"
#include "timing/service/app_control_event.h"

namespace pacenet::ops::test {

// Counts the EXIT events of a bus.
class ExitWatch {
 public:
  explicit ExitWatch(runtime::EventBus& bus)
      : subscription_(bus.subscribe<timing::AppControlEvent>([this](const auto& event) {
          if (event.kind() != timing::AppControlKind::kExit) return;
          std::lock_guard lock(mutex_);
          ++exits_;
          changed_.notify_all();
        })) {}
  bool await_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return exits_ > 0; });
  }
  int exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int exits_ = 0;  // guarded by mutex_
  runtime::EventBus::Subscription subscription_;
};

// A fixture base: the link side a console's commands reach. A derived fixture that overrides
// TearDown stops its own parts first, then calls this TearDown.
class ConsoleLinkTest : public ::testing::Test {
 protected:
  // Connects a session named "device" to the fake device and registers it once the device's
  // header has come (commands can be addressed from then on).
  std::shared_ptr<timing::TimingLinkSession> connect_link() {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    auto subscription = manager_.get_link_bus().subscribe<timing::LinkReadyEvent>(
        [&](const timing::LinkReadyEvent&) {
          std::lock_guard lock(mutex);
          ready = true;
          changed.notify_all();
        });
    auto session = manager_.create_link_session("device", Poco::Net::IPAddress("127.0.0.1"),
                                                device_.port(), timing::LinkKind::kSecondKind);
    session->connect();
    EXPECT_TRUE(device_.await_announcement(10s));
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return ready; }));
    }
    subscription.unsubscribe();
    manager_.register_session(session);
    return session;
  }
  void TearDown() override { manager_.stop(); }

  timing::AppInfo info_;
  tools::FakeTimingDevice device_;
  timing::LinkManager manager_;
  RelayStatusMonitor monitor_{{.app_info = &info_, .link_manager = &manager_}};
};

}  // namespace pacenet::ops::test
