// The timing devices that answer the discovery, as the console's devices command and the web
// status page list them, against the fake discovery responder on loopback and a ManualClock.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "fake_timing_device/discovery_datagrams.h"
#include "fake_timing_device/fake_discovery_responder.h"
#include "operator/console_command_set.h"
#include "operator/relay_status_monitor.h"
#include "operator/web_server_launcher.h"
#include "timing/link/link_manager.h"
#include "web_test_client.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;
using tools::discovery::Reply;
using tools::discovery::reply_bytes;

class DeviceListTest : public testing::Test {
 protected:
  DeviceListTest()
      : responder_({reply_bytes(Reply{.name = "Finish", .ip = {127, 0, 0, 1}, .port = 51674}),
                    reply_bytes(Reply{.name = "Start",
                                      .ip = {127, 0, 0, 2},
                                      .port = 51738,
                                      .product = "Pacenet Line"})}) {
    timing::LinkManagerSettings settings;
    settings.clock = &clock_;
    settings.discovery.broadcast_address = "127.0.0.1";
    settings.discovery.port = responder_.port();
    settings.discovery.bind_address = "127.0.0.1";
    settings.discovery.bind_port = 0;
    settings.discovery.reply_observer = [this](const timing::DiscoveryReplyResult&,
                                               const Poco::Net::SocketAddress&) {
      std::lock_guard lock(mutex_);
      ++replies_;
      changed_.notify_all();
    };
    manager_ = std::make_unique<timing::LinkManager>(settings);
    // The relay's link goes to the first device (never connected here).
    manager_->register_session(manager_->create_link_session(
        "127.0.0.1", Poco::Net::IPAddress("127.0.0.1"), 51674, timing::LinkKind::kFirstKind));
    monitor_ = std::make_unique<RelayStatusMonitor>(
        RelayStatusSources{.link_manager = manager_.get(), .clock = &clock_});
    clock_.advance(settings.discovery.cache_period);  // past the first, empty period
  }
  ~DeviceListTest() override { manager_->stop(); }

  // Runs `ask` (which waits for one discovery) while both replies come in, then lets the
  // discovery's window pass on the clock.
  template <class Ask>
  auto during_discovery(Ask ask) {
    auto answer = std::async(std::launch::async, ask);
    {
      std::unique_lock lock(mutex_);
      EXPECT_TRUE(changed_.wait_for(lock, 10s, [&] { return replies_ >= 2; }));
    }
    EXPECT_TRUE(clock_.await_waiters(1, 10s));
    clock_.advance(manager_->get_discovery().settings().wait_timeout);
    return answer.get();
  }

  runtime::ManualClock clock_;
  tools::FakeDiscoveryResponder responder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int replies_ = 0;  // guarded by mutex_
  std::unique_ptr<timing::LinkManager> manager_;
  std::unique_ptr<RelayStatusMonitor> monitor_;
};

class Lines final : public ConsolePrinter {
 public:
  void print_line(std::string_view line) override { text += std::string(line) + "\n"; }
  std::string text;
};

TEST_F(DeviceListTest, TheConsoleListsEachDeviceAndMarksTheConfiguredLink) {
  ConsoleCommandSet commands({.link_manager = manager_.get(), .status = monitor_.get()});
  const std::string text = during_discovery([&] {
    Lines out;
    commands.run_line("devices", out);
    return out.text;
  });
  EXPECT_EQ(text.find("NAME    ADDRESS    PORT   KIND"), 0u) << text;
  EXPECT_NE(text.find("Finish  127.0.0.1  51674  FIRST_KIND       Pacenet Gate  configured\n"),
            std::string::npos)
      << text;
  // A product that no link kind fits is listed as such, not left out.
  EXPECT_NE(text.find("Start   127.0.0.2  51738  NOT_CONNECTABLE  Pacenet Line\n"),
            std::string::npos)
      << text;
}

TEST_F(DeviceListTest, TheWebStatusPageListsTheDevices) {
  WebServerParts parts;
  parts.credentials = test::web_test_users();
  parts.status = monitor_.get();
  WebServerLauncher launcher(test::web_test_settings(), parts, clock_);
  launcher.start();
  test::WebTestClient client(launcher.port());
  ASSERT_EQ(client.login("viewer", test::kViewerPassword).status, 302);
  const test::WebResponse page = during_discovery([&] { return client.get("/"); });
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<tr><td>Finish</td><td>127.0.0.1</td><td>51674</td><td>FIRST_KIND</td>"
                           "<td>Pacenet Gate</td><td><strong class=\"configured\">configured "
                           "link</strong></td></tr>"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<tr><td>Start</td><td>127.0.0.2</td><td>51738</td><td>NOT_CONNECTABLE"
                           "</td><td>Pacenet Line</td><td></td></tr>"),
            std::string::npos)
      << page.body;
  // Within the cache period the JSON comes from the same discovery, without waiting.
  const auto json = nlohmann::json::parse(client.get("/api/devices").body);
  ASSERT_EQ(json["devices"].size(), 2u);
  EXPECT_EQ(json["devices"][0]["port"], 51674);
  EXPECT_EQ(json["devices"][0]["configured"], true);
  EXPECT_EQ(json["devices"][1]["configured"], false);
  launcher.stop();
}

}  // namespace
}  // namespace pacenet::ops
