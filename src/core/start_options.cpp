/*
 * Turns the command line into a StartOptions in one pass over the arguments. Both spellings of a
 * setting are first brought to the form --key=value and then split; the three directory keys fill
 * their own fields and the rest go into the settings map unread.
 */
#include "core/start_options.h"

namespace pacenet::app {

namespace {

std::filesystem::path directory_value(const std::string& key, const std::string& value) {
  // npos covers the empty string as well as one of only spaces and tabs.
  if (value.find_first_not_of(" \t") == std::string::npos) {
    throw StartOptionsError("option --" + key + " needs a directory, got a blank value");
  }
  return value;
}

}  // namespace

StartOptions StartOptions::parse(const std::vector<std::string>& args) {
  StartOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--version") {
      // The flag does not end the pass: a bad argument after it still throws.
      options.show_version = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.show_help = true;
      continue;
    }
    // A bare "--" is kept out by the size test and refused further down.
    if (arg.rfind("--", 0) == 0 && arg.size() > 2 && arg.find('=') == std::string::npos) {
      // "--key value", as most programs take it: the next argument is the value.
      if (i + 1 == args.size() || args[i + 1].rfind("--", 0) == 0) {
        throw StartOptionsError("option '" + arg + "' needs a value: " + arg + "=VALUE or " + arg +
                                " VALUE (see --help)");
      }
      // "--a 5" becomes "--a=5"; advancing i keeps the 5 from being read as an option of its own.
      arg += "=" + args[++i];
    }
    const auto equals = arg.find('=');
    // Position 2 is right after the dashes, so "--=x" has an empty key and is refused.
    if (arg.rfind("--", 0) != 0 || equals == std::string::npos || equals == 2) {
      throw StartOptionsError("unknown option '" + arg + "' (options are --key=value; see --help)");
    }
    // Only the first equals sign splits: "--a=b=c" gives key "a" and value "b=c".
    const std::string key = arg.substr(2, equals - 2);
    const std::string value = arg.substr(equals + 1);
    if (key == "config.dir") {
      options.config_dir = directory_value(key, value);
    } else if (key == "database.dir") {
      options.database_dir = directory_value(key, value);
    } else if (key == "relay.logs.dir") {
      options.logs_dir = directory_value(key, value);
    } else {
      // A key given twice keeps its last value.
      options.settings[key] = value;
    }
  }
  return options;
}

std::string StartOptions::usage() {
  return "Usage: pacenet-relay [--version] [--help] [--key=value ...]\n"
         "\n"
         "  --version             print the version and exit\n"
         "  --help                print this text and exit\n"
         "  --config.dir=DIR      configuration directory with logging.properties\n"
         "                        (default: config under the working directory)\n"
         "  --database.dir=DIR    directory of the local database (default: database)\n"
         "  --relay.logs.dir=DIR  directory of the log files (default: logs)\n";
}

}  // namespace pacenet::app
