#pragma once
// Desktop: what the start-up and the tray need of the desktop: the splash screen with its status
// line, the tray icon with its menu, and the two start-up dialogs. make_desktop() gives the
// graphical desktop when a display is there and its module loads (see desktop_module.h), else the
// headless one, whose splash and tray are log lines and whose dialogs write to stderr.
//
// A graphical desktop is implemented in a module loaded at run time, built with this program: the
// interface is all virtual calls, and nothing across it depends on run-time type information.
//
// Thread-safety: every operation may be called from any thread; a GTK implementation runs its
// widgets on its own event thread and hands calls over to it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pacenet::app {

class DesktopInspector;

struct TrayMenuItem {
  std::string label;
  std::function<void()> action;  // runs on the desktop's event thread; must not block long
};

// The cloud login dialog: a user name and a password, the outcome shown in the dialog.
struct LoginDialogRequest {
  std::string title;
  std::string user;  // the user name it starts with
  std::string note;  // a line above the fields (the current login's state); may be empty
  // Runs on the desktop's event thread when the operator asks to log in. It must not block: it
  // hands the login to another thread, whose outcome comes back through finish_login_dialog().
  std::function<void(const std::string& user, const std::string& password)> on_submit;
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

  // Opens the login dialog, or brings the open one forward with `request` in place of the old;
  // returns at once. False when this desktop has none (the default, and headless).
  virtual bool show_login_dialog(LoginDialogRequest request) {
    (void)request;
    return false;
  }
  // How the login asked for last ended: `ok` closes the dialog; otherwise `message` shows in it
  // and the operator may try again. Does nothing when no login dialog is open.
  virtual void finish_login_dialog(bool ok, const std::string& message) {
    (void)ok;
    (void)message;
  }

  // Closes every window and ends the event thread; idempotent.
  // REQUIRES: not called from a menu action.
  virtual void stop() = 0;

  // What a test or a bug report may look at on a graphical desktop; null for the headless one.
  // Owned by the desktop.
  virtual DesktopInspector* inspector() { return nullptr; }
};

struct DesktopOptions {
  bool headless = false;  // --headless: never open a window
  // The X display to open (":7"); empty: the one named by $DISPLAY or $WAYLAND_DISPLAY.
  std::string display;
  // The desktop module's file; empty: looked for where find_desktop_module() says.
  std::filesystem::path module;
};

// What make_desktop() chose, and why, for the log once it is set up.
struct DesktopChoice {
  std::unique_ptr<Desktop> desktop;
  // Why the desktop is headless though a window was allowed (no display, the module is missing
  // or would not load, GTK could not open the display); empty otherwise.
  std::string why_headless;
  // A display was named but no window will open there: worth a warning, not a note.
  bool unexpected = false;
};

// The graphical desktop when `options` allow a window, a display is named and the desktop module
// loads and opens it; else the headless one. The module is not even loaded without a display, so
// a headless relay maps none of the window system's libraries. Never throws.
DesktopChoice choose_desktop(const DesktopOptions& options);
// choose_desktop(options).desktop, with why_headless logged (logger "app.desktop").
std::unique_ptr<Desktop> make_desktop(const DesktopOptions& options);

}  // namespace pacenet::app
