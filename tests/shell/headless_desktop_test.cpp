/*
 * Runs HeadlessDesktop on a string stream in place of the real error stream, so what a user
 * without a display would read can be compared byte for byte. Dialogs must write their text and
 * return without waiting, while the splash, tray and stop calls must write nothing at all.
 */
#include "shell/headless_desktop.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pacenet::app {
namespace {

TEST(HeadlessDesktopTest, DialogsGoToTheErrorStreamAndReturnAtOnce) {
  std::ostringstream err;
  HeadlessDesktop desktop(err);
  EXPECT_FALSE(desktop.graphical());

  desktop.show_already_running("The relay is already running.");
  desktop.show_startup_error("The relay could not start.", "bind: address in use");

  // The whole stream is compared, so a prefix, a blank line or a second newline after a message or
  // its detail would fail here.
  EXPECT_EQ(err.str(),
            "The relay is already running.\n"
            "The relay could not start.\n"
            "bind: address in use\n");
}

TEST(HeadlessDesktopTest, SplashAndTrayAreHarmlessWithoutADisplay) {
  std::ostringstream err;
  HeadlessDesktop desktop(err);
  bool ran = false;
  desktop.show_splash();
  desktop.set_splash_status("Opening the database");
  desktop.close_splash();
  desktop.show_tray("Relay", {{"Exit", [&] { ran = true; }}});
  desktop.set_tray_status("Cloud: OK");
  desktop.stop();
  desktop.stop();  // idempotent

  EXPECT_EQ(desktop.tray_status(), "Cloud: OK");
  EXPECT_FALSE(ran);  // nothing to click, so no menu action runs
  EXPECT_EQ(err.str(), "");
}

TEST(HeadlessDesktopTest, MakeDesktopHonoursHeadless) {
  DesktopOptions options;
  options.headless = true;
  auto desktop = make_desktop(options);
  ASSERT_NE(desktop, nullptr);
  EXPECT_FALSE(desktop->graphical());
}

}  // namespace
}  // namespace pacenet::app
