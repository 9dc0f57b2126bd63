// pacenet-relay: the relay's entry point.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/core/start_options.h"
#include "runtime/logging.h"
#include "timing/app_info.h"

namespace {

using pacenet::app::StartOptions;
using pacenet::runtime::LoggingSetup;

int run(const StartOptions& options, const pacenet::timing::AppInfo& info) {
  namespace fs = std::filesystem;
  LoggingSetup::configure(options.config_dir / "logging.properties",
                          {{"relay.logs.dir", fs::absolute(options.logs_dir).string()}});
  fs::create_directories(options.database_dir);
  auto& log = pacenet::runtime::get_logger("app.main");
  log.information("%s %s: configuration in %s, database in %s", info.get_name_text(),
                  info.get_version_text(), fs::absolute(options.config_dir).string(),
                  fs::absolute(options.database_dir).string());
  log.information("No relay services are built into this version yet; stopping.");
  LoggingSetup::stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const pacenet::timing::AppInfo info;
  StartOptions options;
  try {
    options = StartOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const pacenet::app::StartOptionsError& e) {
    std::cerr << "pacenet-relay: " << e.what() << "\n";
    return 2;
  }
  if (options.show_version) {
    std::cout << info.get_name_text() << " " << info.get_version_text() << "\n";
    return 0;
  }
  if (options.show_help) {
    std::cout << StartOptions::usage();
    return 0;
  }
  try {
    return run(options, info);
  } catch (const std::exception& e) {
    std::cerr << "pacenet-relay: " << e.what() << "\n";
    return 1;
  }
}
