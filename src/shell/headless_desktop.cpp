/*
 * Turns desktop calls into log lines, text on an error stream or nothing at all, so callers need
 * no special case when there is no display. The mutex guards the stream and the remembered tray
 * status; log calls are made without holding it.
 */
#include "shell/headless_desktop.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <iostream>

#include "runtime/logging.h"

namespace pacenet::app {

HeadlessDesktop::HeadlessDesktop(std::ostream& err)
    : err_(err), log_(runtime::get_logger("app.desktop")) {}

HeadlessDesktop::HeadlessDesktop() : HeadlessDesktop(std::cerr) {}

void HeadlessDesktop::show_splash() { log_.debug("Starting (no display: the splash is the log)"); }

void HeadlessDesktop::set_splash_status(const std::string& line) { log_.information(line); }

void HeadlessDesktop::close_splash() {}

void HeadlessDesktop::show_already_running(const std::string& message) {
  log_.warning(message);
  std::lock_guard lock(mutex_);
  err_ << message << std::endl;
}

void HeadlessDesktop::show_startup_error(const std::string& message, const std::string& details) {
  log_.error(details.empty() ? message : message + ": " + details);
  std::lock_guard lock(mutex_);
  err_ << message << '\n';
  if (!details.empty()) err_ << details << '\n';
  // One flush for both lines, still under the lock, so the whole text is out before the caller
  // goes on to exit.
  err_.flush();
}

void HeadlessDesktop::show_message(const std::string& title, const std::string& text) {
  log_.warning(title + ": " + text);
}

void HeadlessDesktop::show_tray(const std::string& tooltip, std::vector<TrayMenuItem> menu) {
  log_.debug(
      fmt::format("No tray icon without a display ({}, {} menu entries)", tooltip, menu.size()));
}

void HeadlessDesktop::set_tray_status(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    // A repeated text is dropped: the same status set twice gives one log line. An empty text
    // before the first status equals the initial value and logs nothing either.
    if (text == tray_status_) return;
    tray_status_ = text;
  }
  log_.information("Status: " + text);
}

std::string HeadlessDesktop::tray_status() const {
  std::lock_guard lock(mutex_);
  return tray_status_;
}

void HeadlessDesktop::stop() {}

}  // namespace pacenet::app
