#include "shell/tray_icon_controller.h"

#include <Poco/Logger.h>

#include <exception>

#include "runtime/logging.h"
#include "runtime/scheduled_executor.h"
#include "shell/browser_launcher.h"
#include "shell/tray_status_task.h"
#include "timing/service/app_control_event.h"

namespace pacenet::app {

using timing::AppControlEvent;
using timing::AppControlKind;

struct TrayIconController::LoginCore {
  LoginCore(Desktop& desktop, TrayStatusTask* status_task)
      : desktop(desktop), status_task(status_task) {}

  Desktop& desktop;
  TrayStatusTask* const status_task;
  std::mutex mutex;
  bool stopped = false;  // guarded by mutex; once set, neither of the above is touched again
};

TrayIconController::TrayIconController(Desktop& desktop, runtime::EventBus& app_bus,
                                       BrowserLauncher* browser, TrayStatusTask* status_task,
                                       runtime::ScheduledExecutor* executor)
    : desktop_(desktop),
      app_bus_(app_bus),
      browser_(browser),
      status_task_(status_task),
      executor_(executor),
      log_(runtime::get_logger("app.tray")),
      login_core_(std::make_shared<LoginCore>(desktop, status_task)) {
  app_events_ = app_bus_.subscribe<AppControlEvent>(
      [this](const AppControlEvent& event) { on_app_control(event); });
}

TrayIconController::~TrayIconController() { stop(); }

std::vector<TrayMenuItem> TrayIconController::menu(bool web_running) {
  std::vector<TrayMenuItem> items;
  if (web_running && browser_ != nullptr) {
    items.push_back({kOpenLabel, [this] { open_web_interface(); }});
  }
  if (login_.log_in && executor_ != nullptr && desktop_.graphical()) {
    items.push_back({kLoginLabel, [this] { open_login_dialog(); }});
  }
  items.push_back({kExitLabel, [this] { request_exit(); }});
  return items;
}

void TrayIconController::offer_login(TrayLogin login) { login_ = std::move(login); }

bool TrayIconController::open_login_dialog() {
  if (!login_.log_in) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
  }
  LoginDialogRequest request;
  request.title = kLoginTitle;
  try {
    if (login_.user) request.user = login_.user();
    const auto problem = login_.problem ? login_.problem() : std::nullopt;
    request.note =
        problem ? "Not logged in: " + *problem : "Logged in. A new login replaces the current one.";
  } catch (const std::exception& e) {
    request.note = std::string("The current login cannot be read: ") + e.what();
  }
  request.on_submit = [this](const std::string& user, const std::string& password) {
    submit_login(user, password);
  };
  return desktop_.show_login_dialog(std::move(request));
}

void TrayIconController::submit_login(const std::string& user, const std::string& password) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  if (!login_.log_in || executor_ == nullptr) {
    desktop_.finish_login_dialog(false, "There is no way to log in now.");
    return;
  }
  log_.information("Cloud login as " + user + " asked for in the tray");
  // Off the desktop's event thread: the service may take its time to answer, or none at all.
  executor_->schedule(
      [core = login_core_, log_in = login_.log_in, user, password, &log = log_] {
        bool ok = false;
        std::string message;
        try {
          log_in(user, password);
          ok = true;
        } catch (const std::exception& e) {
          message = std::string("The login failed: ") + e.what();
        } catch (...) {
          message = "The login failed.";
        }
        std::lock_guard lock(core->mutex);
        if (core->stopped) return;
        log.information(ok ? "Cloud login from the tray as " + user + " succeeded"
                           : "Cloud login from the tray as " + user + " failed");
        core->desktop.finish_login_dialog(ok, message);
        if (core->status_task != nullptr) core->status_task->refresh_soon();
      },
      runtime::Millis{0});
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
  runtime::EventBus::Subscription leaving;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    leaving = std::move(app_events_);
  }
  // Outside the lock: a handler under way may be waiting for it.
  leaving.unsubscribe();
  {
    // A login under way ends without telling the desktop or the status task.
    std::lock_guard lock(login_core_->mutex);
    login_core_->stopped = true;
  }
  if (status_task_ != nullptr) status_task_->stop();
}

}  // namespace pacenet::app
