#pragma once
// TrayIconController: the relay's tray icon. Its menu opens the web interface (through the
// BrowserLauncher, only while the web server runs), logs in to the cloud service (on a graphical
// desktop, once offer_login() gave it a way to) and ends the program (an AppControlEvent EXIT on
// the application bus, which the main object turns into the shutdown); the menu's head is a
// status line that the TrayStatusTask keeps up to date.
//
// The login entry opens the desktop's login dialog; what the operator types there is logged in
// with on the executor, never on the desktop's event thread, and the outcome goes back to the
// dialog (closed, or the reason shown) and the status task is asked for a fresh line. The
// password is never logged.
//
// On the application bus it listens for SHUTDOWN (the status line says so) and for the cloud
// side's state changes (the status task is asked for a fresh look).
//
// Thread-safety: every method may be called from any thread; the menu actions run on the
// desktop's event thread and only hand work on.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event_bus.h"
#include "shell/desktop.h"
#include "timing/service/app_control_event.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::runtime {
class ScheduledExecutor;
}  // namespace pacenet::runtime

namespace pacenet::app {

class BrowserLauncher;
class TrayStatusTask;

// How the tray logs in to the cloud service.
struct TrayLogin {
  // Logs in as `user` with `password`; throws, with the reason as its text, when that fails.
  // Runs on the executor.
  std::function<void(const std::string& user, const std::string& password)> log_in;
  // Why the current login cannot be used; none when it can. May be empty.
  std::function<std::optional<std::string>()> problem;
  // The user name the dialog starts with. May be empty.
  std::function<std::string()> user;
};

class TrayIconController {
 public:
  static constexpr const char* kTooltip = "PacenetRelay";
  static constexpr const char* kOpenLabel = "Open the web interface";
  static constexpr const char* kExitLabel = "Exit";
  static constexpr const char* kLoginLabel = "Log in to the cloud service\u2026";
  static constexpr const char* kLoginTitle = "Log in to the cloud service";
  static constexpr const char* kShuttingDown = "Shutting down";

  // Subscribes to `app_bus`. `browser`, `status_task` and `executor` may be null (no web entry,
  // no status runs). Every reference must outlive the controller.
  TrayIconController(Desktop& desktop, runtime::EventBus& app_bus, BrowserLauncher* browser,
                     TrayStatusTask* status_task, runtime::ScheduledExecutor* executor);
  // stop().
  ~TrayIconController();
  TrayIconController(const TrayIconController&) = delete;
  TrayIconController& operator=(const TrayIconController&) = delete;

  // Gives the menu its login entry (on a graphical desktop, with an executor). Call before show().
  void offer_login(TrayLogin login);

  // Shows the icon with its menu (the web entry only when `web_running`) and starts the status
  // task on the executor. Calling it again replaces the menu.
  void show(bool web_running);
  // The menu that show() puts up.
  std::vector<TrayMenuItem> menu(bool web_running);

  // The tray's status line.
  void set_status(const std::string& text);
  // The menu's actions.
  void open_web_interface();
  // Publishes EXIT once, however often the entry is clicked.
  void request_exit();
  // Opens the login dialog; false when there is none to open.
  bool open_login_dialog();

  // Leaves the bus and stops the status task; a login under way tells nobody of its end.
  // Idempotent. REQUIRES: not called from a handler of the application bus (leaving waits for
  // handlers).
  void stop();

 private:
  // What a login on the executor reaches; it holds this strongly, the controller stays free to go.
  struct LoginCore;

  void on_app_control(const timing::AppControlEvent& event);
  // On the desktop's event thread: hands the login to the executor.
  void submit_login(const std::string& user, const std::string& password);

  Desktop& desktop_;
  runtime::EventBus& app_bus_;
  BrowserLauncher* const browser_;
  TrayStatusTask* const status_task_;
  runtime::ScheduledExecutor* const executor_;
  Poco::Logger& log_;

  std::atomic<bool> exit_requested_{false};
  std::mutex mutex_;
  bool stopped_ = false;                        // guarded by mutex_
  runtime::EventBus::Subscription app_events_;  // guarded by mutex_
  TrayLogin login_;                             // set before show(), then only read
  std::shared_ptr<LoginCore> login_core_;
};

}  // namespace pacenet::app
