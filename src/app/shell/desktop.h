#pragma once
// Desktop: what the start-up and the tray need of the desktop: the splash screen with its status
// line, the tray icon with its menu, and the two start-up dialogs. make_desktop() gives the GTK
// layer when it is built in and a display is there, else the headless one, whose splash and tray
// are log lines and whose dialogs write to stderr.
//
// Thread-safety: every operation may be called from any thread; a GTK implementation runs its
// widgets on its own event thread and hands calls over to it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pacenet::app {

struct TrayMenuItem {
  std::string label;
  std::function<void()> action;  // runs on the desktop's event thread; must not block long
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Whether this is a real window system (false: the headless fallback).
  virtual bool graphical() const = 0;

  virtual void show_splash() = 0;
  // Draws one status line on the splash (headless: logs it).
  virtual void set_splash_status(const std::string& line) = 0;
  virtual void close_splash() = 0;

  // The second-copy message; returns once the user dismissed it (headless: at once).
  virtual void show_already_running(const std::string& message) = 0;
  // The start-up failure with its details; returns once dismissed (headless: at once, stderr).
  virtual void show_startup_error(const std::string& message, const std::string& details) = 0;
  // A notice that must not hold up its caller (a browser that would not open): shown without
  // waiting for it to be dismissed. Headless: logged. The default shows nothing.
  virtual void show_message(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
  }

  // Shows the tray icon with `menu`, or replaces its menu. Headless: does nothing.
  virtual void show_tray(const std::string& tooltip, std::vector<TrayMenuItem> menu) = 0;
  // The tray icon's tooltip / status text.
  virtual void set_tray_status(const std::string& text) = 0;

  // Closes every window and ends the event thread; idempotent.
  // REQUIRES: not called from a menu action.
  virtual void stop() = 0;
};

struct DesktopOptions {
  bool headless = false;  // --headless: never open a window
};

// The GTK desktop when it is built in, a display is reachable and not `headless`; else the
// headless one. Never throws for a missing display.
std::unique_ptr<Desktop> make_desktop(const DesktopOptions& options);
// The same on the X display `display` (":7") rather than the environment's.
std::unique_ptr<Desktop> make_desktop(const DesktopOptions& options, const std::string& display);

}  // namespace pacenet::app
