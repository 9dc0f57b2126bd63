#include "shell/startup_dialogs.h"

#include <regex>

#include "shell/desktop.h"

namespace pacenet::app {

namespace {

void append_nested(const std::exception& e, std::string& text) {
  text += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    text += "\ncaused by: ";
    append_nested(cause, text);
  } catch (...) {
    text += "\ncaused by: an exception that is not a std::exception";
  }
}

}  // namespace

void AlreadyRunningDialog::run(Desktop& desktop) const { desktop.show_already_running(kMessage); }

StartupErrorDialog::StartupErrorDialog(std::string error)
    : details_(mask_secrets(std::move(error))) {}

StartupErrorDialog StartupErrorDialog::from_exception(std::exception_ptr error) {
  std::string text;
  try {
    if (error) std::rethrow_exception(error);
    text = "unknown failure";
  } catch (const std::exception& e) {
    append_nested(e, text);
  } catch (...) {
    text = "an exception that is not a std::exception";
  }
  return StartupErrorDialog(std::move(text));
}

std::string StartupErrorDialog::mask_secrets(const std::string& text) {
  // A key that names a secret, then = or :, then its value: quoted, or up to a space, quote,
  // comma, semicolon or ampersand.
  static const std::string kKey =
      R"(((?:password|passwd|pwd|token|secret|api[._-]?key)[A-Za-z0-9._-]*\s*[=:]\s*))";
  static const std::regex kQuotedValue(kKey + R"((['"])[^'"]*\2)", std::regex::icase);
  static const std::regex kPlainValue(kKey + R"([^\s'",;&]+)", std::regex::icase);
  // user:password@ (or user@) after a scheme.
  static const std::regex kUserInfo(R"((://)[^/@\s]+@)");
  std::string masked = std::regex_replace(text, kQuotedValue, std::string("$1$2") + kMask + "$2");
  masked = std::regex_replace(masked, kPlainValue, std::string("$1") + kMask);
  return std::regex_replace(masked, kUserInfo, std::string("$1") + kMask + "@");
}

void StartupErrorDialog::run(Desktop& desktop) const {
  desktop.show_startup_error(kLeadIn, details_);
}

}  // namespace pacenet::app
