#pragma once
// HeadlessDesktop: the desktop of a relay without a window system (no display, or --headless).
// The splash status and the tray status become log lines (logger "app.desktop"), the dialogs are
// written to an error stream (stderr by default) and return at once; the tray menu is kept but
// never shown, since there is nothing to click.
//
// Thread-safety: every method may be called from any thread; writes to the stream are serialised.

#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "shell/desktop.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::app {

class HeadlessDesktop final : public Desktop {
 public:
  // `err` receives the dialogs and must outlive the desktop.
  explicit HeadlessDesktop(std::ostream& err);
  HeadlessDesktop();  // writes the dialogs to std::cerr
  HeadlessDesktop(const HeadlessDesktop&) = delete;
  HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

  bool graphical() const override { return false; }

  void show_splash() override;
  void set_splash_status(const std::string& line) override;
  void close_splash() override;

  void show_already_running(const std::string& message) override;
  void show_startup_error(const std::string& message, const std::string& details) override;
  // Logged as a warning; not written to the stream (it is no reason to stop).
  void show_message(const std::string& title, const std::string& text) override;

  void show_tray(const std::string& tooltip, std::vector<TrayMenuItem> menu) override;
  void set_tray_status(const std::string& text) override;

  void stop() override;

  // The last tray status text (empty before the first); for the operator interfaces and tests.
  std::string tray_status() const;

 private:
  std::ostream& err_;
  Poco::Logger& log_;
  mutable std::mutex mutex_;
  std::string tray_status_;  // guarded by mutex_
};

}  // namespace pacenet::app
