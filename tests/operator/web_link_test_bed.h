#pragma once
// The web interface in front of a real link command service linked to the fake timing device on
// loopback, over a SQLite store and upload queue (the upload worker never reaches a cloud, so its
// rows stay). The service's reply waits run on `reply_clock`: a ManualClock turns the 40 s
// time-out into a clock step, the system clock lets a browser wait for real replies.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "cloud/link_command_backend.h"
#include "cloud/upload_test_bed.h"
#include "fake_timing_device/fake_timing_device.h"
#include "fake_timing_device/request_answers.h"
#include "operator/relay_status_monitor.h"
#include "operator/web_server_launcher.h"
#include "operator/web_service_link_commands.h"
#include "timing/link/link_ready_event.h"
#include "timing/service/link_command_service.h"
#include "web_test_client.h"

namespace pacenet::test {

class WebLinkTestBed {
 public:
  explicit WebLinkTestBed(runtime::Clock& reply_clock,
                          ops::WebServerSettings web_settings = web_test_settings())
      : reply_clock_(reply_clock) {
    connectivity_.set(false);
    rig_.open(channel_, connectivity_);
    rig_.make_worker();
    backend_ =
        std::make_unique<cloud::LinkCommandBackend>(rig_.store(), rig_.worker(), rig_.settings());
    timing::LinkCommandServiceSettings s;
    s.manager.session.link.read_timeout = std::chrono::seconds(30);
    s.manager.session.link.write_timeout = std::chrono::seconds(5);
    s.manager.discovery.broadcast_address = "127.0.0.1";
    s.manager.discovery.bind_address = "127.0.0.1";
    s.manager.discovery.bind_port = 0;
    s.manager.clock = &manager_clock_;
    s.link_address = "127.0.0.1:" + std::to_string(device_.port());
    service_ = std::make_unique<timing::LinkCommandService>(
        *backend_, *backend_, *backend_, app_bus_, nullptr, nullptr, s, reply_clock_);
    ready_subscription_ =
        service_->get_link_manager().get_link_bus().subscribe<timing::LinkReadyEvent>(
            [this](const timing::LinkReadyEvent&) {
              std::lock_guard lock(mutex_);
              ++ready_;
              changed_.notify_all();
            });
    ops::RelayStatusSources sources;
    sources.link_manager = &service_->get_link_manager();
    sources.connectivity = &connectivity_;
    sources.upload_status = &rig_.status();
    sources.queue = &rig_.queue();
    sources.store = &rig_.store();
    sources.data_source = &rig_.pool();
    monitor_ = std::make_unique<ops::RelayStatusMonitor>(sources);
    ops::WebServerParts parts;
    parts.credentials = web_test_users();
    parts.status = monitor_.get();
    parts.data_source = &rig_.pool();
    parts.store = &rig_.store();
    parts.queue = &rig_.queue();
    parts.link_commands = std::make_shared<ops::WebServiceLinkCommands>(*service_, &rig_.store());
    launcher_ = std::make_unique<ops::WebServerLauncher>(web_settings, parts);
  }

  ~WebLinkTestBed() {
    launcher_->stop();
    service_->stop();
    ready_subscription_.unsubscribe();
  }

  // Starts the service and waits until its link to the device is up; then starts the web server.
  void start() {
    service_->start();
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_ > 0; }))
        << "no handshake with the fake device";
    // The manager hands the session out once it has registered it, just after the handshake;
    // nothing announces that, so look again every few milliseconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!service_->current_session() && std::chrono::steady_clock::now() < until) {
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    ASSERT_NE(service_->current_session(), nullptr);
    lock.unlock();
    launcher_->start();
  }

  // Whether the device answers its requests (a silent device lets a wait run into its time-out).
  void set_answering(bool answering) { answering_ = answering; }

  cloud::UploadRig& rig() { return rig_; }
  timing::LinkCommandService& service() { return *service_; }
  ops::WebServerLauncher& launcher() { return *launcher_; }

 private:
  runtime::Clock& reply_clock_;
  runtime::ManualClock manager_clock_;
  cloud::RecordingChannel channel_;
  cloud::SwitchConnectivity connectivity_;
  cloud::UploadRig rig_;
  std::unique_ptr<cloud::LinkCommandBackend> backend_;
  runtime::EventBus app_bus_{runtime::EventBus::Options::default_setup("web-link-test")};
  std::atomic<bool> answering_{true};
  tools::FakeTimingDevice device_{[this] {
    tools::FakeTimingDeviceOptions options;
    options.answer = [this](const tools::RelayFrame& frame, const tools::DeviceFrames& frames) {
      if (!answering_ || frame.kind != tools::RelayFrameKind::kCommand) return tools::Bytes{};
      return tools::answer_request(frame, frames);
    };
    return options;
  }()};
  std::mutex mutex_;
  std::condition_variable changed_;
  int ready_ = 0;  // guarded by mutex_
  std::unique_ptr<timing::LinkCommandService> service_;
  runtime::EventBus::Subscription ready_subscription_;
  std::unique_ptr<ops::RelayStatusMonitor> monitor_;
  std::unique_ptr<ops::WebServerLauncher> launcher_;
};

}  // namespace pacenet::test
