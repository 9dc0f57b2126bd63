#pragma once
// The relay's command line: `--version`, `--help` and settings as `--key=value`, the directory
// settings among them (`--config.dir`, `--database.dir`, `--relay.logs.dir`).

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pacenet::app {

class StartOptionsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StartOptions {
  bool show_version = false;
  bool show_help = false;
  // Relative paths are taken from the working directory.
  std::filesystem::path config_dir = "config";
  std::filesystem::path database_dir = "database";
  std::filesystem::path logs_dir = "logs";
  // Every other `--key=value`, for the settings that read the command line.
  std::map<std::string, std::string> settings;

  // Parses argv[1..]. `--key value` is taken as `--key=value`. Throws StartOptionsError with a
  // one-line reason for anything that is not `--version`, `--help`, `--key=value` or
  // `--key value` with a non-empty key, and for a blank directory.
  static StartOptions parse(const std::vector<std::string>& args);

  // The usage text printed by --help.
  static std::string usage();
};

}  // namespace pacenet::app
