// The desktop module's two exported functions (see shell/desktop_module.h). Everything else
// in the module is hidden, so nothing of it can stand in for the program's own code.

#include <exception>

#include "runtime/logging.h"
#include "shell/desktop_module.h"
#include "shell/gtk/gtk_desktop.h"

#define PACENET_DESKTOP_EXPORT extern "C" __attribute__((visibility("default")))

PACENET_DESKTOP_EXPORT const char* pacenet_desktop_module_key() {
  return pacenet::app::desktop_module_key();
}

PACENET_DESKTOP_EXPORT pacenet::app::Desktop* pacenet_desktop_module_open(
    const pacenet::app::GraphicalDesktopOptions* options) {
  // Nothing may unwind into the program through a C entry point.
  try {
    if (options == nullptr || options->clock == nullptr) return nullptr;
    return pacenet::app::GtkDesktop::open(*options).release();
  } catch (const std::exception& e) {
    pacenet::runtime::get_logger("app.desktop")
        .error(std::string("The desktop could not be opened: ") + e.what());
  } catch (...) {
    pacenet::runtime::get_logger("app.desktop").error("The desktop could not be opened");
  }
  return nullptr;
}
