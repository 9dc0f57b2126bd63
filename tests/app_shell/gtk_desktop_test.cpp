// The GTK desktop on a private Xvfb display: the splash drawn on the screen (saved as
// artifacts/splash.png), the tray set up, and dialogs that return when dismissed by stop() or by
// their time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/shell/desktop.h"
#include "runtime/clock.h"
#include "xvfb_display.h"

#ifdef PACENET_HAVE_GTK_DESKTOP
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/shell/gtk/gtk_desktop.h"
#endif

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

#if defined(PACENET_HAVE_GTK_DESKTOP) && !defined(PACENET_UNDER_TSAN)

struct Rgb {
  int r, g, b;
};

// The colour at (x, y) of a saved screenshot.
Rgb pixel_at(const std::filesystem::path& png, int x, int y, int* width, int* height) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (image == nullptr) {
    ADD_FAILURE() << "cannot read " << png << ": " << error->message;
    g_error_free(error);
    return {-1, -1, -1};
  }
  *width = gdk_pixbuf_get_width(image);
  *height = gdk_pixbuf_get_height(image);
  const guchar* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
  const guchar* p = row + x * gdk_pixbuf_get_n_channels(image);
  const Rgb rgb{p[0], p[1], p[2]};
  g_object_unref(image);
  return rgb;
}

#endif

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
  GtkDesktopOptions options;
  options.display = xvfb.display();
  options.dialog_timeout = 60'000ms;
  auto desktop = GtkDesktop::open(options, clock);
  ASSERT_NE(desktop, nullptr) << "GTK did not open " << xvfb.display();
  EXPECT_TRUE(desktop->graphical());
  const auto artifacts = test::artifacts_dir();

  // The splash, drawn with its status line, is on the screen.
  desktop->show_splash();
  desktop->set_splash_status("Opening the database");
  ASSERT_TRUE(desktop->await_splash_drawn(kDeadline));
  const auto splash_png = artifacts / "splash.png";
  ASSERT_TRUE(desktop->save_screenshot(splash_png));
  int width = 0, height = 0;
  // Just inside the top-left corner of the splash (460 x 240, centred): its background colour.
  const Rgb corner = pixel_at(splash_png, 1024 / 2 - 220, 768 / 2 - 110, &width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  EXPECT_NEAR(corner.r, 0x17, 4);
  EXPECT_NEAR(corner.g, 0x32, 4);
  EXPECT_NEAR(corner.b, 0x4d, 4);

  // The tray's menu: its entries run on the event thread, and one that throws harms nothing.
  // (No indicator area under Xvfb: the menu is opened by hand for its picture.)
  std::promise<std::thread::id> opened;
  desktop->show_tray("PacenetRelay", {{"Open the web interface",
                                       [&] { opened.set_value(std::this_thread::get_id()); }},
                                      {"Broken", [] { throw std::runtime_error("entry failed"); }},
                                      {"Exit", [] {}}});
  desktop->set_tray_status("Cloud: OK · account ACTIVE · uploads RECEIVING");
  EXPECT_TRUE(desktop->activate_tray_item("Broken", kDeadline));
  ASSERT_TRUE(desktop->activate_tray_item("Open the web interface", kDeadline));
  auto ran_on = opened.get_future();
  ASSERT_EQ(ran_on.wait_for(kDeadline), std::future_status::ready);
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());
  EXPECT_FALSE(desktop->activate_tray_item("No such entry", kDeadline));
  ASSERT_TRUE(desktop->popup_tray_menu(true, kDeadline));
  EXPECT_TRUE(desktop->save_screenshot(artifacts / "tray-menu.png"));
  EXPECT_TRUE(desktop->popup_tray_menu(false, kDeadline));

  // Closed, the splash leaves the screen.
  desktop->close_splash();
  ASSERT_TRUE(desktop->save_screenshot(artifacts / "after-splash.png"));
  const Rgb gone =
      pixel_at(artifacts / "after-splash.png", 1024 / 2 - 220, 768 / 2 - 110, &width, &height);
  EXPECT_FALSE(gone.r == corner.r && gone.g == corner.g && gone.b == corner.b);

  // A dialog nobody closes returns after its time-out.
  auto already = std::async(std::launch::async, [&] {
    desktop->show_already_running("PacenetRelay is already running on this computer.");
  });
  ASSERT_TRUE(desktop->await_dialog_count(1, kDeadline));
  EXPECT_TRUE(desktop->save_screenshot(artifacts / "already-running.png"));
  EXPECT_EQ(already.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));
  clock.advance(options.dialog_timeout);
  ASSERT_EQ(already.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(desktop->await_dialog_count(0, kDeadline));

  // stop() closes an open dialog and lets its caller go.
  auto error = std::async(std::launch::async, [&] {
    desktop->show_startup_error("PacenetRelay could not start.",
                                "database: unable to open database file\n  at start-up step 1");
  });
  ASSERT_TRUE(desktop->await_dialog_count(1, kDeadline));
  EXPECT_TRUE(desktop->save_screenshot(artifacts / "startup-error.png"));
  desktop->stop();
  ASSERT_EQ(error.wait_for(kDeadline), std::future_status::ready);

  // Once stopped, calls return at once and show nothing.
  desktop->show_startup_error("late", "");
  desktop->set_splash_status("late");
  EXPECT_FALSE(desktop->save_screenshot(artifacts / "stopped.png"));
  desktop->stop();
  desktop.reset();

  // make_desktop() gives the GTK desktop where there is a display, unless told to stay headless.
  auto made = make_desktop({.headless = false}, xvfb.display());
  EXPECT_TRUE(made->graphical());
  made->stop();
  made.reset();
  EXPECT_FALSE(make_desktop({.headless = true}, xvfb.display())->graphical());
#endif
}

TEST(GtkDesktopTest, WithoutADisplayTheDesktopIsHeadless) {
#ifndef PACENET_HAVE_GTK_DESKTOP
  GTEST_SKIP() << "built without the GTK desktop";
#else
  // A display that does not exist: GTK cannot open it, and make_desktop would fall back.
  GtkDesktopOptions options;
  options.display = ":65000";
  EXPECT_EQ(GtkDesktop::open(options), nullptr);
#endif
}

}  // namespace
}  // namespace pacenet::app
