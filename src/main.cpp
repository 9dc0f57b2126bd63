// pacenet-relay: the relay's entry point.

#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/start_options.h"
#include "shell/main_application.h"
#include "shell/relay_services.h"
#include "shell/shutdown_signals.h"
#include "timing/model/app_info.h"

namespace {

using pacenet::app::MainApplication;
using pacenet::app::StartOptions;

// The catalogue's text follows the fixed head, so the settings listed come from
// relay_settings_catalog() and need no edit here.
std::string usage() {
  return "Usage: pacenet-relay [--version] [--help] [--headless] [--key=value ...]\n"
         "\n"
         "  --version   print the version and exit\n"
         "  --help      print this text and exit\n"
         "  --headless  never open a window: splash and tray become log lines, dialogs go to\n"
         "              stderr (also when there is no display)\n"
         "\n"
         "Every setting below is a key of relay.properties in the configuration directory and\n"
         "can be given here as --key=value (or --key value), which wins over the file.\n"
         "Defaults are shown.\n" +
         pacenet::app::relay_settings_catalog().help_text();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that only the signal thread takes SIGTERM and SIGINT.
  pacenet::app::ShutdownSignals::block();
  // What the relay writes (database, logs, settings) is not for other users of the machine.
  ::umask(027);

  // These arguments are taken out before StartOptions::parse() sees them. It would read --headless
  // as the start of "--key value" and swallow the next argument, and it throws for a blank
  // directory, which is instead passed on as the flag blank_config_dir.
  MainApplication::Options options;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg.rfind("--config.dir=", 0) == 0 &&
               arg.find_first_not_of(" \t", 13) == std::string::npos) {
      options.blank_config_dir = true;
    } else if (arg == "--config.dir" && i + 1 < argc &&
               std::string(argv[i + 1]).find_first_not_of(" \t") == std::string::npos) {
      options.blank_config_dir = true;  // "--config.dir ''"
      ++i;
    } else {
      args.push_back(arg);
    }
  }
  try {
    options.start = StartOptions::parse(args);
  } catch (const pacenet::app::StartOptionsError& e) {
    std::cerr << "pacenet-relay: " << e.what() << "\n";
    return MainApplication::kExitBadConfiguration;
  }
  // Both texts are printed before the application is built, so asking for them starts nothing;
  // with both flags given, the version wins.
  if (options.start.show_version) {
    const pacenet::timing::AppInfo info;
    std::cout << info.get_name_text() << " " << info.get_version_text() << "\n";
    return 0;
  }
  if (options.start.show_help) {
    std::cout << usage();
    return 0;
  }
  // Covers construction as well as run(): an exception from either ends as one line on stderr and
  // kExitStartFailed, apart from the code for a bad command line.
  try {
    MainApplication application(std::move(options));
    return application.run();
  } catch (const std::exception& e) {
    std::cerr << "pacenet-relay: " << e.what() << "\n";
    return MainApplication::kExitStartFailed;
  }
}
