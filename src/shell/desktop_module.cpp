/*
 * Finds the desktop module's file, loads it and asks it for a desktop. Each step of
 * open_desktop_module() returns early with its own reason. The order matters: the build keys are
 * compared before the module's open function is called, because that call passes C++ objects whose
 * layout both sides must share.
 */
#include "shell/desktop_module.h"

#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <system_error>

#include "runtime/clock.h"

#ifndef PACENET_DESKTOP_MODULE_INSTALL_DIR
#define PACENET_DESKTOP_MODULE_INSTALL_DIR "../lib/pacenet-relay"
#endif
#ifndef PACENET_DESKTOP_MODULE_BUILD_FILE
#define PACENET_DESKTOP_MODULE_BUILD_FILE ""
#endif

namespace pacenet::app {

namespace {

std::string dl_error() {
  // dlerror() returns null when no error is pending, and a std::string cannot be made from null.
  const char* text = ::dlerror();
  return text == nullptr ? "unknown error" : text;
}

}  // namespace

std::vector<std::filesystem::path> desktop_module_candidates(
    const std::filesystem::path& configured) {
  // A configured path is returned even when no such file exists, so that a mistyped one is
  // reported and not silently replaced by another module.
  if (!configured.empty()) return {configured};
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    candidates.push_back(program.parent_path() / kDesktopModuleFile);
    // For a program in /opt/relay/bin the default directory gives /opt/relay/lib/pacenet-relay:
    // lexically_normal() folds the "bin/.." pair as text, without looking at the disk.
    candidates.push_back(
        (program.parent_path() / PACENET_DESKTOP_MODULE_INSTALL_DIR / kDesktopModuleFile)
            .lexically_normal());
  }
  const std::filesystem::path built = PACENET_DESKTOP_MODULE_BUILD_FILE;
  if (!built.empty()) candidates.push_back(built);
  return candidates;
}

DesktopModuleOpen open_desktop_module(const GraphicalDesktopOptions& options,
                                      const std::filesystem::path& module) {
  std::filesystem::path file;
  for (const auto& candidate : desktop_module_candidates(module)) {
    // With an error_code, exists() does not throw for a path it cannot examine; such a candidate
    // counts as missing and the search goes on.
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) {
      file = candidate;
      break;
    }
  }
  if (file.empty()) {
    return {nullptr, module.empty() ? std::string("no desktop module ") + kDesktopModuleFile +
                                          " beside the program or in its installation"
                                    : "no desktop module " + module.string()};
  }
  // RTLD_LOCAL: nothing of GTK is offered to later libraries; RTLD_NODELETE: never unloaded.
  ::dlerror();
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    return {nullptr, "the desktop module " + file.string() + " could not be loaded: " + dl_error()};
  }
  auto key = reinterpret_cast<DesktopModuleKeyFunction>(::dlsym(handle, kDesktopModuleKeyFunction));
  auto open =
      reinterpret_cast<DesktopModuleOpenFunction>(::dlsym(handle, kDesktopModuleOpenFunction));
  if (key == nullptr || open == nullptr) {
    return {nullptr, "the desktop module " + file.string() + " has no entry point: " + dl_error()};
  }
  if (std::strcmp(key(), desktop_module_key()) != 0) {
    return {nullptr, "the desktop module " + file.string() +
                         " belongs to another build of the relay (its key " + key() + ", ours " +
                         desktop_module_key() + ")"};
  }
  GraphicalDesktopOptions with_clock = options;
  // The module's entry point returns null when it gets no clock, so a missing one is filled in
  // here, in a copy because the caller's options are const.
  if (with_clock.clock == nullptr) with_clock.clock = &runtime::SystemClock::instance();
  std::unique_ptr<Desktop> desktop;
  try {
    desktop.reset(open(&with_clock));
  } catch (const std::exception& e) {
    return {nullptr, "the desktop module " + file.string() + " failed: " + e.what()};
  }
  if (!desktop) {
    return {nullptr, "the desktop module " + file.string() + " could not open the display" +
                         (options.display.empty() ? std::string() : " " + options.display)};
  }
  return {std::move(desktop), ""};
}

}  // namespace pacenet::app
