/*
 * Joins the tray icon to the application bus. Menu choices go out as a browser launch or a single
 * exit event, while control events and the status task's lines come back as tray text. Once
 * stopped, the controller cannot be shown again.
 */
#include "app/shell/tray_icon_controller.h"

#include <Poco/Logger.h>

#include "app/shell/browser_launcher.h"
#include "app/shell/tray_status_task.h"
#include "runtime/logging.h"
#include "runtime/scheduled_executor.h"
#include "timing/app_control_event.h"

namespace pacenet::app {

using timing::AppControlEvent;
using timing::AppControlKind;

TrayIconController::TrayIconController(Desktop& desktop, runtime::EventBus& app_bus,
                                       BrowserLauncher* browser, TrayStatusTask* status_task,
                                       runtime::ScheduledExecutor* executor)
    : desktop_(desktop),
      app_bus_(app_bus),
      browser_(browser),
      status_task_(status_task),
      executor_(executor),
      log_(runtime::get_logger("app.tray")) {
  // Subscribed in the body, when every member the handler reads has been initialised.
  app_events_ = app_bus_.subscribe<AppControlEvent>(
      [this](const AppControlEvent& event) { on_app_control(event); });
}

TrayIconController::~TrayIconController() { stop(); }

// The actions capture this, so the controller must outlive any menu the desktop can still run.
// With web_running false or no browser, only the exit item remains.
std::vector<TrayMenuItem> TrayIconController::menu(bool web_running) {
  std::vector<TrayMenuItem> items;
  if (web_running && browser_ != nullptr) {
    items.push_back({kOpenLabel, [this] { open_web_interface(); }});
  }
  items.push_back({kExitLabel, [this] { request_exit(); }});
  return items;
}

void TrayIconController::show(bool web_running) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  desktop_.show_tray(kTooltip, menu(web_running));
  if (status_task_ != nullptr && executor_ != nullptr) {
    status_task_->start(*executor_, [this](const std::string& line) { set_status(line); });
  }
}

void TrayIconController::set_status(const std::string& text) { desktop_.set_tray_status(text); }

void TrayIconController::open_web_interface() {
  if (browser_ == nullptr) return;
  browser_->launch();
}

void TrayIconController::request_exit() {
  // The exchange lets just the first caller through, so clicking twice publishes one exit event.
  if (exit_requested_.exchange(true)) return;
  log_.information("Exit chosen in the tray menu");
  set_status(kShuttingDown);
  app_bus_.publish(AppControlEvent(AppControlKind::kExit));
}

void TrayIconController::on_app_control(const AppControlEvent& event) {
  switch (event.kind()) {
    case AppControlKind::kShutdown:
      set_status(kShuttingDown);
      break;
    case AppControlKind::kCloudStateA:
    case AppControlKind::kCloudStateB:
      if (status_task_ != nullptr) status_task_->refresh_soon();
      break;
    default:
      break;
  }
}

void TrayIconController::stop() {
  // Declared outside the locked block so the subscription moved into it is still alive after the
  // mutex is released. A second call, such as the destructor's after an explicit stop, returns
  // early.
  runtime::EventBus::Subscription leaving;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    leaving = std::move(app_events_);
  }
  // Outside the lock: a handler under way may be waiting for it.
  leaving.unsubscribe();
  if (status_task_ != nullptr) status_task_->stop();
}

}  // namespace pacenet::app
