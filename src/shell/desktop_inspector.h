#pragma once
// DesktopInspector: what a test or a bug report may look at, and do as an operator would, on a
// graphical desktop (Desktop::inspector()). The waits are in real time, whatever clock the desktop
// was given, and each ends at its time-out.
//
// Thread-safety: every method may be called from any thread but the desktop's event thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/clock.h"

namespace pacenet::app {

struct ScreenColour {
  int r = 0, g = 0, b = 0;
};

struct ScreenSize {
  int width = 0, height = 0;
};

class DesktopInspector {
 public:
  // Waits until the splash has been drawn with its latest status line. False when it was not,
  // or there is no splash.
  virtual bool await_splash_drawn(runtime::Millis timeout) = 0;
  // Waits until exactly `count` dialogs are open.
  virtual bool await_dialog_count(std::size_t count, runtime::Millis timeout) = 0;
  // Runs the tray menu entry `label` on the event thread as a click would; false when there is
  // none (or no answer within `timeout`).
  virtual bool activate_tray_item(const std::string& label, runtime::Millis timeout) = 0;
  // Opens (true) or closes the tray's menu at the middle of the screen, as the indicator area
  // would on a click, so that it can be seen without one (a virtual display has none).
  virtual bool popup_tray_menu(bool open, runtime::Millis timeout) = 0;
  // Saves what the screen shows now as a PNG. False, with the reason logged, when it could not.
  virtual bool save_screenshot(const std::filesystem::path& png) = 0;
  // The colour of the screen at (x, y) now, and the screen's size; none when they cannot be read.
  virtual std::optional<ScreenColour> screen_colour(int x, int y) = 0;
  virtual std::optional<ScreenSize> screen_size() = 0;
  // Types `user` and `password` into the open login dialog and presses its log-in button. False
  // when no login dialog is open or it does not take input now (a login is under way).
  virtual bool submit_login_dialog(const std::string& user, const std::string& password,
                                   runtime::Millis timeout) = 0;
  // The login dialog's message line now; none when no login dialog is open.
  virtual std::optional<std::string> login_dialog_message(runtime::Millis timeout) = 0;

 protected:
  // Not owned through this interface.
  ~DesktopInspector() = default;
};

}  // namespace pacenet::app
