/*
 * Chooses between the graphical desktop and the headless one. choose_desktop() hands its reason
 * back inside the choice, and make_desktop() is the step that writes that reason to the log.
 */
#include "shell/desktop.h"

#include <Poco/Logger.h>

#include <cstdlib>

#include "runtime/logging.h"
#include "shell/desktop_module.h"
#include "shell/headless_desktop.h"

namespace pacenet::app {

namespace {

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

DesktopChoice choose_desktop(const DesktopOptions& options) {
  DesktopChoice choice;
  if (!options.headless) {
    // A display named in the options is enough by itself. The environment counts only when none is
    // named, and a variable set to an empty string counts as unset.
    if (options.display.empty() && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
      choice.why_headless = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
    } else {
      GraphicalDesktopOptions graphical;
      graphical.display = options.display;
      auto opened = open_desktop_module(graphical, options.module);
      choice.desktop = std::move(opened.desktop);
      choice.why_headless = std::move(opened.why);
      choice.unexpected = !choice.desktop;
    }
  }
  // The headless option, a missing display and a refused module all end here, so the caller never
  // gets a null desktop.
  if (!choice.desktop) choice.desktop = std::make_unique<HeadlessDesktop>();
  return choice;
}

std::unique_ptr<Desktop> make_desktop(const DesktopOptions& options) {
  DesktopChoice choice = choose_desktop(options);
  if (!choice.why_headless.empty()) {
    auto& log = runtime::get_logger("app.desktop");
    const std::string line = "Running headless: " + choice.why_headless;
    choice.unexpected ? log.warning(line) : log.information(line);
  }
  return std::move(choice.desktop);
}

}  // namespace pacenet::app
