#pragma once
// TrayIconController: the relay's tray icon. Its menu opens the web interface (through the
// BrowserLauncher, only while the web server runs) and ends the program (an AppControlEvent EXIT
// on the application bus, which the main object turns into the shutdown); the menu's head is a
// status line that the TrayStatusTask keeps up to date.
//
// On the application bus it listens for SHUTDOWN (the status line says so) and for the cloud
// side's state changes (the status task is asked for a fresh look).
//
// Thread-safety: every method may be called from any thread; the menu actions run on the
// desktop's event thread and only hand work on.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/desktop.h"
#include "runtime/event_bus.h"
#include "timing/app_control_event.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::runtime {
class ScheduledExecutor;
}  // namespace pacenet::runtime

namespace pacenet::app {

class BrowserLauncher;
class TrayStatusTask;

class TrayIconController {
 public:
  static constexpr const char* kTooltip = "PacenetRelay";
  static constexpr const char* kOpenLabel = "Open the web interface";
  static constexpr const char* kExitLabel = "Exit";
  static constexpr const char* kShuttingDown = "Shutting down";

  // Subscribes to `app_bus`. `browser`, `status_task` and `executor` may be null (no web entry,
  // no status runs). Every reference must outlive the controller.
  TrayIconController(Desktop& desktop, runtime::EventBus& app_bus, BrowserLauncher* browser,
                     TrayStatusTask* status_task, runtime::ScheduledExecutor* executor);
  // stop().
  ~TrayIconController();
  TrayIconController(const TrayIconController&) = delete;
  TrayIconController& operator=(const TrayIconController&) = delete;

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

  // Leaves the bus and stops the status task. Idempotent.
  // REQUIRES: not called from a handler of the application bus (leaving waits for handlers).
  void stop();

 private:
  void on_app_control(const timing::AppControlEvent& event);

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
};

}  // namespace pacenet::app
