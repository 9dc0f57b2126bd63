#pragma once
// GtkDesktop: the desktop on a window system. GTK 3 draws the splash screen and the dialogs, an
// Ayatana AppIndicator puts the icon in the tray (it falls back to an XEmbed status icon where the
// desktop has no indicator area).
//
// GTK is not thread-safe, so every widget lives on the desktop's own event thread, which runs the
// GLib main loop from open() to stop(). Calls from other threads are queued onto that loop; a
// dialog call then waits until the operator dismissed the dialog, stop() closed it, or
// dialog_timeout passed (nobody at the screen must not hold up a shutdown for ever).
//
// It is built into the desktop module (desktop_module.h), never into the program itself.
//
// Thread-safety: every method may be called from any thread. Only one GtkDesktop can be open in a
// process at a time (GTK has one default main context); open() refuses a second.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "shell/desktop.h"
#include "shell/desktop_inspector.h"
#include "shell/desktop_module.h"

namespace Poco {
class Logger;
}  // namespace Poco

// GTK's widget type, as <gtk/gtk.h> declares it.
typedef struct _GtkWidget GtkWidget;

namespace pacenet::app {

class GtkDesktop final : public Desktop, public DesktopInspector {
 public:
  // Opens options.display, else the display named by $DISPLAY or $WAYLAND_DISPLAY, on a new
  // event thread. Returns null, with the reason logged, when GTK cannot open the display, the
  // thread did not answer within open_timeout, or another GtkDesktop is open.
  // REQUIRES: options.clock is set; it must outlive the desktop.
  static std::unique_ptr<GtkDesktop> open(GraphicalDesktopOptions options);

  // stop().
  ~GtkDesktop() override;
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  bool graphical() const override { return true; }

  void show_splash() override;
  void set_splash_status(const std::string& line) override;
  void close_splash() override;

  // Called on the event thread (from a menu action), these show the dialog and return at once:
  // waiting there would stop the loop that draws it.
  void show_already_running(const std::string& message) override;
  void show_startup_error(const std::string& message, const std::string& details) override;
  void show_message(const std::string& title, const std::string& text) override;

  void show_tray(const std::string& tooltip, std::vector<TrayMenuItem> menu) override;
  void set_tray_status(const std::string& text) override;

  // The dialog does not wait: it hands what was typed to request.on_submit and shows "Logging
  // in" until finish_login_dialog() tells the outcome.
  bool show_login_dialog(LoginDialogRequest request) override;
  void finish_login_dialog(bool ok, const std::string& message) override;

  void stop() override;

  DesktopInspector* inspector() override { return this; }

  bool await_splash_drawn(runtime::Millis timeout) override;
  bool await_dialog_count(std::size_t count, runtime::Millis timeout) override;
  bool activate_tray_item(const std::string& label, runtime::Millis timeout) override;
  bool popup_tray_menu(bool open, runtime::Millis timeout) override;
  bool save_screenshot(const std::filesystem::path& png) override;
  std::optional<ScreenColour> screen_colour(int x, int y) override;
  std::optional<ScreenSize> screen_size() override;
  bool submit_login_dialog(const std::string& user, const std::string& password,
                           runtime::Millis timeout) override;
  std::optional<std::string> login_dialog_message(runtime::Millis timeout) override;

 private:
  struct Ui;  // the widgets; touched on the event thread only
  struct DialogWait;

  explicit GtkDesktop(GraphicalDesktopOptions options);

  // The event thread: opens the display, reports through `opened`, runs the loop, then closes
  // every window.
  void run_event_loop();
  // Queues `call` for the event thread. False (and `call` dropped) once stop() has begun.
  bool post(std::function<void()> call);
  bool on_event_thread() const;
  // Shows a message dialog and, off the event thread, waits for it to go.
  void show_dialog(int message_type, const std::string& title, const std::string& primary,
                   const std::string& details, bool wait);

  // On the event thread.
  void open_dialog(const std::shared_ptr<DialogWait>& wait, int message_type,
                   const std::string& title, const std::string& primary,
                   const std::string& details);
  void build_tray_menu();
  void open_login_dialog(LoginDialogRequest request);
  void on_login_response(int response);
  // Lets the operator type again (after a failed login), with `message` shown.
  void reopen_login_input(const std::string& message);
  // Registers `dialog` so that its end is counted and stop() closes it; `on_destroy` runs first.
  void track_dialog(GtkWidget* dialog, const std::shared_ptr<DialogWait>& wait,
                    std::function<void()> on_destroy);
  void close_windows();
  // Runs `call` on the event thread and waits (real time) for its answer; false when it did not
  // run.
  bool call_on_loop(std::function<bool()> call, runtime::Millis timeout);

  const GraphicalDesktopOptions options_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  std::unique_ptr<Ui> ui_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool accepting_ = true;           // guarded by mutex_; false once stop() began
  int open_state_ = 0;              // guarded by mutex_; 0 opening, 1 open, -1 failed or ended
  bool splash_drawn_ = false;       // guarded by mutex_; drawn with the latest status line
  std::size_t open_dialogs_ = 0;    // guarded by mutex_
  std::thread::id loop_thread_id_;  // set by open(), read by calls from the loop
  std::mutex stop_mutex_;           // one stop() at a time
  std::jthread loop_thread_;
};

}  // namespace pacenet::app
