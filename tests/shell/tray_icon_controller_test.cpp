// The tray icon controller on a real application bus and the headless desktop: its menu, the
// exit entry that publishes EXIT once, and the bus notices it shows.

#include "shell/tray_icon_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "runtime/event_bus.h"
#include "shell/browser_launcher.h"
#include "shell/headless_desktop.h"
#include "timing/service/app_control_event.h"

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;
using timing::AppControlEvent;
using timing::AppControlKind;

constexpr auto kDeadline = 10s;

// The kinds seen on the bus, up to a marker that the test publishes last: with one handler thread
// every earlier event has been handled by every subscriber once the marker arrives.
class BusRecord {
 public:
  explicit BusRecord(runtime::EventBus& bus)
      : subscription_(bus.subscribe<AppControlEvent>([this](const AppControlEvent& event) {
          std::lock_guard lock(mutex_);
          kinds_.push_back(event.kind());
          changed_.notify_all();
        })) {}

  // Publishes the marker and returns what came before it.
  std::vector<AppControlKind> until_marker(runtime::EventBus& bus) {
    bus.publish(AppControlEvent(AppControlKind::kReserved8));
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] {
      return !kinds_.empty() && kinds_.back() == AppControlKind::kReserved8;
    });
    std::vector<AppControlKind> before = kinds_;
    if (!before.empty() && before.back() == AppControlKind::kReserved8) before.pop_back();
    kinds_.clear();
    return before;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<AppControlKind> kinds_;  // guarded by mutex_
  runtime::EventBus::Subscription subscription_;
};

std::vector<std::string> labels(const std::vector<TrayMenuItem>& menu) {
  std::vector<std::string> result;
  for (const auto& item : menu) result.push_back(item.label);
  return result;
}

class TrayIconControllerTest : public ::testing::Test {
 protected:
  runtime::EventBus bus_{runtime::EventBus::Options::default_setup("app-test")};
  BusRecord record_{bus_};
  std::ostringstream err_;
  HeadlessDesktop desktop_{err_};
};

TEST_F(TrayIconControllerTest, ExitPublishesOneExitEventHoweverOftenItIsChosen) {
  TrayIconController tray(desktop_, bus_, nullptr, nullptr, nullptr);
  const auto menu = tray.menu(true);
  ASSERT_EQ(labels(menu), std::vector<std::string>{TrayIconController::kExitLabel});
  menu[0].action();
  menu[0].action();
  EXPECT_EQ(record_.until_marker(bus_), std::vector<AppControlKind>{AppControlKind::kExit});
  EXPECT_EQ(desktop_.tray_status(), TrayIconController::kShuttingDown);
}

TEST_F(TrayIconControllerTest, TheWebEntryIsThereOnlyWhileTheWebServerRuns) {
  BrowserLauncher browser(
      {}, [] { return std::string(); }, &desktop_);
  TrayIconController tray(desktop_, bus_, &browser, nullptr, nullptr);
  using ::testing::ElementsAre;
  EXPECT_THAT(labels(tray.menu(true)),
              ElementsAre(TrayIconController::kOpenLabel, TrayIconController::kExitLabel));
  EXPECT_THAT(labels(tray.menu(false)), ElementsAre(TrayIconController::kExitLabel));
  // With no web address the entry opens nothing; it does not end the program either.
  tray.menu(true)[0].action();
  EXPECT_EQ(record_.until_marker(bus_), std::vector<AppControlKind>{});
}

TEST_F(TrayIconControllerTest, TheShutdownNoticeShowsAndAfterStopTheBusIsLeft) {
  TrayIconController tray(desktop_, bus_, nullptr, nullptr, nullptr);
  tray.show(false);
  bus_.publish(AppControlEvent(AppControlKind::kShutdown));
  record_.until_marker(bus_);
  EXPECT_EQ(desktop_.tray_status(), TrayIconController::kShuttingDown);

  desktop_.set_tray_status("Cloud: OK");
  tray.stop();
  tray.stop();
  bus_.publish(AppControlEvent(AppControlKind::kShutdown));
  record_.until_marker(bus_);
  EXPECT_EQ(desktop_.tray_status(), "Cloud: OK");
}

}  // namespace
}  // namespace pacenet::app
