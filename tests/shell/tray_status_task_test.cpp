// The tray status task against the fake cloud's status endpoint, driven by a ManualClock: its
// schedule (120 s, then every 60 s), a failing run that leaves the schedule going, the run without
// a login, and the line reaching the tray through the controller.

#include "shell/tray_status_task.h"

#include <Poco/Message.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "cloud/cloud_connectivity.h"
#include "cloud/cloud_status_client.h"
#include "cloud/http_test_bed.h"
#include "core/app_config.h"
#include "operator/relay_status_monitor.h"
#include "runtime/event_bus.h"
#include "runtime/scheduled_executor.h"
#include "shell/headless_desktop.h"
#include "shell/tray_icon_controller.h"
#include "support/captured_log.h"
#include "timing/service/app_control_event.h"

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

constexpr auto kDeadline = 10s;

const nlohmann::json kHealthy = {{"service", {{"state", "OK"}}},
                                 {"account", {{"state", "ACTIVE"}}},
                                 {"uploads", {{"state", "RECEIVING"}}}};
constexpr const char* kHealthyLine = "Cloud: OK · account ACTIVE · uploads RECEIVING";

// The lines a sink was given, to be waited for.
class Lines {
 public:
  TrayStatusTask::StatusSink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  bool await(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

class TrayStatusTaskTest : public cloud::HttpTestBed {
 protected:
  TrayStatusTaskTest() {
    api().add_account("anna", "pw", "token-of-anna");
    api().set_status(kHealthy);
    status_client_ = std::make_unique<cloud::CloudStatusClient>(http());
  }

  // Lets the executor's thread reach its wait at the current time, then moves time on.
  void advance(runtime::Millis by) {
    ASSERT_TRUE(scheduler_clock_.await_waiters(1, kDeadline));
    scheduler_clock_.advance(by);
  }
  // The executor has seen the current time and done whatever fell due.
  void settle() { ASSERT_TRUE(scheduler_clock_.await_waiters(1, kDeadline)); }

  std::unique_ptr<cloud::CloudStatusClient> status_client_;
  runtime::ManualClock scheduler_clock_;
  runtime::ScheduledExecutor executor_{"tray-test", 1, scheduler_clock_};
  Lines lines_;
};

TEST_F(TrayStatusTaskTest, FirstAfterTwoMinutesThenEveryMinuteAndAFailedRunKeepsTheSchedule) {
  store_credential("anna", "token-of-anna");
  test::CapturedLog log("app.tray");
  TrayStatusTask task(*status_client_, credentials_, {}, scheduler_clock_);
  task.start(executor_, lines_.sink());

  advance(119'999ms);
  settle();
  EXPECT_THAT(lines_.lines(), SizeIs(0));
  EXPECT_THAT(cloud_.http_requests(), SizeIs(0));
  advance(1ms);
  ASSERT_TRUE(lines_.await(1));
  EXPECT_EQ(lines_.lines().back(), kHealthyLine);

  // An answer the client cannot read: the line says so, a warning is logged, the runs go on.
  api().set_status(nlohmann::json::array());
  advance(59'999ms);
  settle();
  EXPECT_THAT(lines_.lines(), SizeIs(1));
  advance(1ms);
  ASSERT_TRUE(lines_.await(2));
  EXPECT_THAT(lines_.lines().back(), HasSubstr("Cloud: no status (the status answer"));
  EXPECT_THAT(log.texts(Poco::Message::PRIO_WARNING, "could not be read"), SizeIs(1));

  api().set_status({{"service", {{"state", "DEGRADED"}, {"message", "maintenance"}}},
                    {"account", {{"state", "ACTIVE"}}},
                    {"uploads", {{"state", "LATE"}}}});
  advance(60'000ms);
  ASSERT_TRUE(lines_.await(3));
  EXPECT_EQ(lines_.lines().back(), "Cloud: DEGRADED (maintenance) · account ACTIVE · uploads LATE");
  EXPECT_EQ(task.last_status(), lines_.lines().back());

  // Stopped, it runs no more.
  task.stop();
  advance(60'000ms);
  settle();
  EXPECT_THAT(lines_.lines(), SizeIs(3));
  EXPECT_THAT(cloud_.http_requests(), SizeIs(3));
}

// The tray tells the relay's own state in the words of the console and the web page: a cloud the
// relay cannot reach is not shown as fine because the service's status endpoint says it is.
TEST_F(TrayStatusTaskTest, TheLineLeadsWithTheRelaysOwnViewAsTheConsoleShowsIt) {
  struct Unreachable final : cloud::CloudConnectivity {
    bool connected() const override { return false; }
  } unreachable;
  ops::RelayStatusSources sources;
  sources.connectivity = &unreachable;
  sources.clock = &scheduler_clock_;
  const ops::RelayStatusMonitor monitor(sources);
  store_credential("anna", "token-of-anna");
  TrayStatusTask task(*status_client_, credentials_, {}, scheduler_clock_);
  task.show_links_from(&monitor);

  const std::string line = task.run_once();
  const std::string relay = ops::render_summary(monitor.snapshot());
  EXPECT_THAT(relay, HasSubstr("Cloud "));
  EXPECT_EQ(line.rfind(relay, 0), 0u) << line;
  EXPECT_THAT(line, HasSubstr("service: " + std::string(kHealthyLine))) << line;
}

TEST_F(TrayStatusTaskTest, WithoutALoginNothingIsAsked) {
  TrayStatusTask task(*status_client_, credentials_, {}, scheduler_clock_);
  EXPECT_EQ(task.run_once(), TrayStatusTask::kNotLoggedIn);
  EXPECT_THAT(cloud_.http_requests(), SizeIs(0));
}

TEST_F(TrayStatusTaskTest, TheControllerPutsTheLineInTheTrayAndACloudChangeAsksAtOnce) {
  store_credential("anna", "token-of-anna");
  runtime::EventBus bus(runtime::EventBus::Options::default_setup("app-test"));
  std::ostringstream err;
  HeadlessDesktop desktop(err);
  TrayStatusTask task(*status_client_, credentials_, {}, scheduler_clock_);
  TrayIconController tray(desktop, bus, nullptr, &task, &executor_);
  tray.show(false);

  // A state change of the cloud side: a run now, not two minutes on.
  bus.publish(timing::AppControlEvent(timing::AppControlKind::kCloudStateA));
  ASSERT_TRUE(cloud_.await_http_requests(1, kDeadline));
  settle();
  EXPECT_EQ(task.last_status(), kHealthyLine);
  EXPECT_EQ(desktop.tray_status(), kHealthyLine);

  api().set_status({{"service", {{"state", "DOWN"}}},
                    {"account", {{"state", "ACTIVE"}}},
                    {"uploads", {{"state", "LATE"}}}});
  advance(120'000ms);
  ASSERT_TRUE(cloud_.await_http_requests(2, kDeadline));
  settle();
  EXPECT_EQ(desktop.tray_status(), "Cloud: DOWN · account ACTIVE · uploads LATE");
  tray.stop();
}

TEST(TrayStatusTaskTextTest, TheLinkPartSaysWhetherASessionIsConnected) {
  auto view = [](bool connected) {
    ops::LinkSessionView link;
    link.host = "10.0.0.7";
    link.connected = connected;
    return link;
  };
  using Links = std::optional<std::vector<ops::LinkSessionView>>;
  const std::vector<std::pair<Links, std::string>> cases = {
      {std::nullopt, ""},
      {std::vector<ops::LinkSessionView>{}, "No link"},
      {std::vector{view(false)}, "Link down"},
      {std::vector{view(false), view(true)}, "Link up"},
  };
  for (const auto& [links, text] : cases) {
    EXPECT_EQ(TrayStatusTask::describe_links(links), text);
  }
}

TEST(TrayStatusTaskSettingsTest, ReadsItsKeysAndRefusesABadPeriod) {
  const auto defaults = TrayStatusTaskSettings::from_settings({});
  EXPECT_EQ(defaults.initial_delay, 120'000ms);
  EXPECT_EQ(defaults.period, 60'000ms);
  const auto read = TrayStatusTaskSettings::from_settings(
      {{"tray.status.initial.delay.ms", "0"}, {"tray.status.period.ms", "5000"}});
  EXPECT_EQ(read.initial_delay, 0ms);
  EXPECT_EQ(read.period, 5'000ms);
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"tray.status.period.ms", "999"},
                                                        {"tray.status.period.ms", "soon"},
                                                        {"tray.status.initial.delay.ms", "-1"}}) {
    SCOPED_TRACE(key + "=" + value);
    try {
      TrayStatusTaskSettings::from_settings({{key, value}});
      ADD_FAILURE() << "no error";
    } catch (const AppConfigError& e) {
      EXPECT_THAT(e.what(), HasSubstr(key));
    }
  }
  EXPECT_THAT(TrayStatusTaskSettings::documented_keys(), SizeIs(2));
}

}  // namespace
}  // namespace pacenet::app
