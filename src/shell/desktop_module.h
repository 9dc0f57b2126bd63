#pragma once
// The graphical desktop lives in a module (pacenet_desktop_gtk.so) that the relay loads with
// dlopen only when it is to open a display: a relay without one maps none of GTK and its 60-odd
// libraries. The module is built with the program, from the same headers and with the same
// compiler flags; its build key (the program's version, the interface headers' digest, the build
// type, the sanitizers and the compiler) must equal the program's, or the module is refused.
//
// The module exports two C functions: kKeyFunction, which returns its build key, and
// kOpenFunction, which opens a display and returns a new Desktop the caller owns, or null (the
// reason logged). Once loaded, the module stays loaded for the life of the process: GLib and GTK
// cannot be unloaded.
//
// Thread-safety: open_desktop_module() may be called from any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pacenet/desktop_module_key.h"
#include "runtime/clock.h"
#include "shell/desktop.h"

namespace pacenet::app {

// How the module opens its desktop.
struct GraphicalDesktopOptions {
  // The X display to open (":7"); empty: the one in $DISPLAY or $WAYLAND_DISPLAY.
  std::string display;
  std::string title = "PacenetRelay";
  std::string subtitle = "Race timing relay to the cloud";
  // After this long a dialog closes itself and the waiting call returns.
  runtime::Millis dialog_timeout{300'000};
  // How long opening waits for the event thread to open the display.
  runtime::Millis open_timeout{10'000};
  // The waits' clock; it must outlive the desktop. Null: the system clock (of this program).
  runtime::Clock* clock = nullptr;
};

inline constexpr const char* kDesktopModuleFile = "pacenet_desktop_gtk.so";
inline constexpr const char* kDesktopModuleKeyFunction = "pacenet_desktop_module_key";
inline constexpr const char* kDesktopModuleOpenFunction = "pacenet_desktop_module_open";

using DesktopModuleKeyFunction = const char* (*)();
// REQUIRES: `options->clock` is set.
using DesktopModuleOpenFunction = Desktop* (*)(const GraphicalDesktopOptions* options);

// The build key that the program and its module compare.
inline const char* desktop_module_key() { return PACENET_DESKTOP_MODULE_KEY " g++ " __VERSION__; }

// Where the module is looked for, in this order: `configured` when it is not empty (and only
// there), else beside the running program, in <prefix>/lib*/pacenet-relay of an installation
// beside its bin/, and where the build left it.
std::vector<std::filesystem::path> desktop_module_candidates(
    const std::filesystem::path& configured);

struct DesktopModuleOpen {
  std::unique_ptr<Desktop> desktop;  // null when the module did not give one
  std::string why;                   // why not (for the log); empty with a desktop
};

// Loads the first existing candidate module (desktop_module_candidates(module)) and opens the
// desktop with `options`. Without a desktop, `why` names the file and the cause: none found,
// dlerror()'s text, a missing entry point, another build's key, or the module's own refusal.
// Never throws.
DesktopModuleOpen open_desktop_module(const GraphicalDesktopOptions& options,
                                      const std::filesystem::path& module = {});

}  // namespace pacenet::app
