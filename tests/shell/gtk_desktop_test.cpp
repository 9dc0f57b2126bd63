// The GTK desktop, loaded from its module as the program loads it, on a private Xvfb display: the
// splash drawn on the screen (saved as artifacts/splash.png), the tray set up, and dialogs that
// return when dismissed by stop() or by their time-out. And the headless fallback, with its
// reason, when the module is missing, is no module, or cannot open the display.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "runtime/scheduled_executor.h"
#include "shell/desktop.h"
#include "shell/desktop_inspector.h"
#include "shell/desktop_module.h"
#include "shell/tray_icon_controller.h"
#include "support/temp_dir.h"
#include "xvfb_display.h"

#if defined(__SANITIZE_THREAD__)
#define PACENET_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PACENET_UNDER_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
// GTK, GLib, fontconfig, cairo and pango keep caches for the life of the process; LeakSanitizer
// is told of theirs only (tests/lsan.supp names no frame of ours).
extern "C" const char* __lsan_default_options() {
  return "suppressions=" PACENET_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}
#endif

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// The options of a desktop; g++ 12 warns of designated initializers that leave members out.
DesktopOptions desktop_options(bool headless, std::string display,
                               std::filesystem::path module = {}) {
  DesktopOptions options;
  options.headless = headless;
  options.display = std::move(display);
  options.module = std::move(module);
  return options;
}

TEST(GtkDesktopTest, SplashTrayAndDialogsOnAVirtualDisplay) {
#ifndef PACENET_HAVE_GTK_DESKTOP
  GTEST_SKIP() << "built without the GTK desktop (libgtk-3-dev, libayatana-appindicator3-dev)";
#elif defined(PACENET_UNDER_TSAN)
  GTEST_SKIP() << "GTK and GLib are not built for ThreadSanitizer, whose reports from inside "
                  "them would hide ours";
#else
  test::XvfbDisplay xvfb;
  if (!xvfb.start()) GTEST_SKIP() << xvfb.why();

  // No accessibility bridge: it looks for a session bus that Xvfb has not got. Set before any
  // thread of the test starts.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  runtime::ManualClock clock;
  GraphicalDesktopOptions options;
  options.display = xvfb.display();
  options.dialog_timeout = 60'000ms;
  options.clock = &clock;
  auto loaded = open_desktop_module(options);
  ASSERT_NE(loaded.desktop, nullptr) << loaded.why;
  auto& desktop = loaded.desktop;
  EXPECT_TRUE(desktop->graphical());
  DesktopInspector* inspect = desktop->inspector();
  ASSERT_NE(inspect, nullptr);
  const auto artifacts = test::artifacts_dir();

  // The splash, drawn with its status line, is on the screen.
  desktop->show_splash();
  desktop->set_splash_status("Opening the database");
  ASSERT_TRUE(inspect->await_splash_drawn(kDeadline));
  ASSERT_TRUE(inspect->save_screenshot(artifacts / "splash.png"));
  const auto size = inspect->screen_size();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1024);
  EXPECT_EQ(size->height, 768);
  // Just inside the top-left corner of the splash (460 x 240, centred): its background colour.
  const int corner_x = 1024 / 2 - 220, corner_y = 768 / 2 - 110;
  const auto corner = inspect->screen_colour(corner_x, corner_y);
  ASSERT_TRUE(corner);
  EXPECT_NEAR(corner->r, 0x17, 4);
  EXPECT_NEAR(corner->g, 0x32, 4);
  EXPECT_NEAR(corner->b, 0x4d, 4);

  // The tray's menu: its entries run on the event thread, and one that throws harms nothing.
  // (No indicator area under Xvfb: the menu is opened by hand for its picture.)
  std::promise<std::thread::id> opened;
  desktop->show_tray("PacenetRelay", {{"Open the web interface",
                                       [&] { opened.set_value(std::this_thread::get_id()); }},
                                      {"Broken", [] { throw std::runtime_error("entry failed"); }},
                                      {"Exit", [] {}}});
  desktop->set_tray_status("Cloud: OK · account ACTIVE · uploads RECEIVING");
  EXPECT_TRUE(inspect->activate_tray_item("Broken", kDeadline));
  ASSERT_TRUE(inspect->activate_tray_item("Open the web interface", kDeadline));
  auto ran_on = opened.get_future();
  ASSERT_EQ(ran_on.wait_for(kDeadline), std::future_status::ready);
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());
  EXPECT_FALSE(inspect->activate_tray_item("No such entry", kDeadline));
  ASSERT_TRUE(inspect->popup_tray_menu(true, kDeadline));
  EXPECT_TRUE(inspect->save_screenshot(artifacts / "tray-menu.png"));
  EXPECT_TRUE(inspect->popup_tray_menu(false, kDeadline));

  // Closed, the splash leaves the screen.
  desktop->close_splash();
  ASSERT_TRUE(inspect->save_screenshot(artifacts / "after-splash.png"));
  const auto gone = inspect->screen_colour(corner_x, corner_y);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->r == corner->r && gone->g == corner->g && gone->b == corner->b);

  // A dialog nobody closes returns after its time-out.
  auto already = std::async(std::launch::async, [&] {
    desktop->show_already_running("PacenetRelay is already running on this computer.");
  });
  ASSERT_TRUE(inspect->await_dialog_count(1, kDeadline));
  EXPECT_TRUE(inspect->save_screenshot(artifacts / "already-running.png"));
  EXPECT_EQ(already.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));
  clock.advance(options.dialog_timeout);
  ASSERT_EQ(already.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(inspect->await_dialog_count(0, kDeadline));

  // stop() closes an open dialog and lets its caller go.
  auto error = std::async(std::launch::async, [&] {
    desktop->show_startup_error("PacenetRelay could not start.",
                                "database: unable to open database file\n  at start-up step 1");
  });
  ASSERT_TRUE(inspect->await_dialog_count(1, kDeadline));
  EXPECT_TRUE(inspect->save_screenshot(artifacts / "startup-error.png"));
  desktop->stop();
  ASSERT_EQ(error.wait_for(kDeadline), std::future_status::ready);

  // Once stopped, calls return at once and show nothing.
  desktop->show_startup_error("late", "");
  desktop->set_splash_status("late");
  EXPECT_FALSE(inspect->save_screenshot(artifacts / "stopped.png"));
  desktop->stop();
  desktop.reset();

  // make_desktop() gives the GTK desktop where there is a display, unless told to stay headless.
  auto made = make_desktop(desktop_options(false, xvfb.display()));
  EXPECT_TRUE(made->graphical());
  made->stop();
  made.reset();
  EXPECT_FALSE(make_desktop(desktop_options(true, xvfb.display()))->graphical());
#endif
}

TEST(GtkDesktopTest, TheTrayLogsInThroughItsDialogOnAVirtualDisplay) {
#ifndef PACENET_HAVE_GTK_DESKTOP
  GTEST_SKIP() << "built without the GTK desktop";
#elif defined(PACENET_UNDER_TSAN)
  GTEST_SKIP() << "GTK and GLib are not built for ThreadSanitizer";
#else
  test::XvfbDisplay xvfb;
  if (!xvfb.start()) GTEST_SKIP() << xvfb.why();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  GraphicalDesktopOptions options;
  options.display = xvfb.display();
  runtime::SystemClock& clock = runtime::SystemClock::instance();
  options.clock = &clock;
  auto loaded = open_desktop_module(options);
  ASSERT_NE(loaded.desktop, nullptr) << loaded.why;
  Desktop& desktop = *loaded.desktop;
  DesktopInspector* inspect = desktop.inspector();
  ASSERT_NE(inspect, nullptr);

  // The service as the tray sees it: one account; the login runs on the executor.
  std::mutex mutex;
  std::vector<std::string> tried;  // guarded by mutex
  TrayLogin login;
  login.log_in = [&](const std::string& user, const std::string& password) {
    std::lock_guard lock(mutex);
    tried.push_back(user);
    if (user != "anna" || password != "right") {
      throw std::runtime_error("Unknown user or wrong password");
    }
  };
  login.problem = [] { return std::optional<std::string>("no login"); };
  login.user = [] { return std::string("anna"); };
  runtime::EventBus bus(runtime::EventBus::Options::default_setup("app-test"));
  runtime::ScheduledExecutor executor("tray-login", 1);
  TrayIconController tray(desktop, bus, nullptr, nullptr, &executor);
  tray.offer_login(std::move(login));
  tray.show(false);

  // The entry is in the tray's menu and opens the dialog.
  ASSERT_TRUE(inspect->activate_tray_item(TrayIconController::kLoginLabel, kDeadline));
  ASSERT_TRUE(inspect->await_dialog_count(1, kDeadline));
  EXPECT_TRUE(inspect->save_screenshot(test::artifacts_dir() / "login-dialog.png"));
  // Asked again, the open one comes forward: still one.
  ASSERT_TRUE(inspect->activate_tray_item(TrayIconController::kLoginLabel, kDeadline));
  EXPECT_EQ(inspect->login_dialog_message(kDeadline), std::optional<std::string>(""));
  EXPECT_TRUE(inspect->await_dialog_count(1, kDeadline));

  // A refusal shows in the dialog, which stays open for another try.
  ASSERT_TRUE(inspect->submit_login_dialog("anna", "wrong", kDeadline));
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  std::optional<std::string> message;
  // Each look is a round trip through the desktop's event loop, which runs the outcome first
  // once it has been handed over.
  do {
    message = inspect->login_dialog_message(kDeadline);
  } while (message && message->find("wrong password") == std::string::npos &&
           std::chrono::steady_clock::now() < until);
  ASSERT_TRUE(message);
  EXPECT_THAT(*message, ::testing::HasSubstr("Unknown user or wrong password"));
  EXPECT_TRUE(inspect->save_screenshot(test::artifacts_dir() / "login-refused.png"));

  // The right password closes it.
  ASSERT_TRUE(inspect->submit_login_dialog("anna", "right", kDeadline));
  EXPECT_TRUE(inspect->await_dialog_count(0, kDeadline));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(tried.size(), 2u);
  }
  tray.stop();
  executor.shutdown();
  desktop.stop();
#endif
}

TEST(GtkDesktopTest, AModuleThatCannotServeLeavesTheDesktopHeadlessAndSaysWhy) {
  const test::TempDir dir;
  const auto not_elf = dir.path() / "not-a-module.so";
  // Longer than an ELF header, so that the loader reads one and finds it wrong.
  std::ofstream(not_elf) << std::string(256, 'x');
  struct Case {
    const char* name;
    std::filesystem::path module;
    std::vector<std::string> why;  // each in the reason
  };
  Dl_info zlib{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
  const std::filesystem::path zlib_file = zlib.dli_fname;
  const std::vector<Case> cases{
      {"missing", dir.path() / "absent.so", {"no desktop module", "absent.so"}},
      {"not a shared object", not_elf, {not_elf.string(), "could not be loaded", "invalid ELF"}},
      // A real library, but not ours: it has no entry point (zlib is mapped already).
      {"another library", zlib_file, {zlib_file.string(), "has no entry point"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A display is named, so the module is tried; none of these gets as far as opening it.
    auto choice = choose_desktop(desktop_options(false, ":65000", c.module));
    ASSERT_NE(choice.desktop, nullptr);
    EXPECT_FALSE(choice.desktop->graphical());
    EXPECT_TRUE(choice.unexpected);
    for (const auto& part : c.why) EXPECT_THAT(choice.why_headless, ::testing::HasSubstr(part));
  }
}

TEST(GtkDesktopTest, WithoutADisplayTheModuleIsNotTried) {
  // With --headless, and with no display named anywhere, not even a broken module is opened.
  const char* saved_display = std::getenv("DISPLAY");
  const char* saved_wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string display = saved_display ? saved_display : "";
  const std::string wayland = saved_wayland ? saved_wayland : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto unnamed = choose_desktop(desktop_options(false, "", "/nonexistent/module.so"));
  if (saved_display) ::setenv("DISPLAY", display.c_str(), 1);
  if (saved_wayland) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  EXPECT_FALSE(unnamed.desktop->graphical());
  EXPECT_FALSE(unnamed.unexpected);
  EXPECT_THAT(unnamed.why_headless, ::testing::HasSubstr("no display"));

  auto told = choose_desktop(desktop_options(true, ":1", "/nonexistent/m.so"));
  EXPECT_FALSE(told.desktop->graphical());
  EXPECT_EQ(told.why_headless, "");
}

TEST(GtkDesktopTest, ADisplayThatGtkCannotOpenLeavesTheDesktopHeadless) {
#ifndef PACENET_HAVE_GTK_DESKTOP
  GTEST_SKIP() << "built without the GTK desktop";
#else
  // The module loads, but there is no X server on display 65000.
  auto choice = choose_desktop(desktop_options(false, ":65000"));
  EXPECT_FALSE(choice.desktop->graphical());
  EXPECT_TRUE(choice.unexpected);
  EXPECT_THAT(choice.why_headless, ::testing::HasSubstr("could not open the display :65000"));
#endif
}

}  // namespace
}  // namespace pacenet::app
