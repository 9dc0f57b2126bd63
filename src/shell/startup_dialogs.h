#pragma once
// The two dialogs of the start-up: AlreadyRunningDialog, shown when another copy of the relay
// holds the single-instance port or the database lock, and StartupErrorDialog, shown when the
// start-up failed. Each shows its fixed message on a Desktop and returns once it is dismissed
// (the headless desktop writes it to stderr and returns at once).
//
// The error's text goes through mask_secrets() first: a failure to open a database or a cloud
// address can carry a password or a token, and a dialog is read over shoulders and pasted into
// bug reports.
//
// Thread-safety: immutable values; run() may be called from any thread but the desktop's own.

#include <exception>
#include <string>

namespace pacenet::app {

class Desktop;

class AlreadyRunningDialog {
 public:
  static constexpr const char* kMessage =
      "PacenetRelay is already running on this computer. Use the running copy (its tray icon or "
      "web interface), or end it before starting the relay again.";

  void run(Desktop& desktop) const;
};

class StartupErrorDialog {
 public:
  static constexpr const char* kLeadIn = "PacenetRelay could not start.";
  static constexpr const char* kMask = "***";

  explicit StartupErrorDialog(std::string error);
  // The failure's text: what() of the exception and of each exception nested in it, one per
  // line ("caused by: ..."); a note when it is not a std::exception.
  static StartupErrorDialog from_exception(std::exception_ptr error);

  // `text` with the value of every password, token or secret setting ("password=x",
  // "token: x") and the user information of every address ("https://user:pw@host") replaced by
  // kMask.
  static std::string mask_secrets(const std::string& text);

  // The error as the dialog shows it (masked).
  const std::string& details() const { return details_; }
  void run(Desktop& desktop) const;

 private:
  std::string details_;
};

}  // namespace pacenet::app
