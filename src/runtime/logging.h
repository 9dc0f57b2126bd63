#pragma once
// Logging for the whole relay: named POCO loggers ("timing.link", "cloud.upload", …) configured
// once at start from a properties file with POCO's LoggingConfigurator.

#include <Poco/Logger.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace pacenet::runtime {

// The named logger; cheap after the first call, safe from any thread. The reference stays valid
// for the life of the process (LoggingSetup::stop() never destroys loggers).
Poco::Logger& get_logger(std::string_view name);

class LoggingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the start options change of a logging configuration.
struct LoggingOptions {
  // The root logger's level ("debug", "warning", …); empty: the file's.
  std::string root_level;
  // Console lines for the systemd journal: a syslog priority prefix ("<3>" for an error) and no
  // time stamp of our own (the journal adds one).
  bool journal = false;
};

// Configures and stops logging. Only one thread at a time may call configure() or stop().
//
// Console channels (ConsoleChannel, ColorConsoleChannel) of a configuration are replaced by one
// that writes to stderr, or hands each line to the console sink while one is set (the local
// operator console prints it above its prompt). Colours are not kept.
class LoggingSetup {
 public:
  // Reads `properties_file` (keys "logging.loggers.*", "logging.channels.*",
  // "logging.formatters.*") and applies it. `variables` may be referenced from the file as
  // ${name}; the relay passes "relay.logs.dir". Parent directories of file channels are created,
  // and log files are made readable by the owner and the group only. A missing file leaves a
  // console channel at information level and logs a warning; a file that cannot be read or
  // applied, or a bad root level, throws LoggingError naming the file and the cause.
  static void configure(const std::filesystem::path& properties_file,
                        const std::map<std::string, std::string>& variables = {},
                        const LoggingOptions& options = {});

  // Whether stderr is the systemd journal's stream (JOURNAL_STREAM names it).
  static bool stderr_is_journal();

  // Where console lines go instead of stderr: the sink returns true when it took the line. It
  // runs on the logging thread and must neither log nor block. An empty function ends it; once
  // set_console_sink() has returned, the previous sink is not running and is never called again.
  static void set_console_sink(std::function<bool(const std::string&)> sink);

  // Flushes and closes every channel and silences the loggers. Safe to call more than once.
  static void stop();
};

}  // namespace pacenet::runtime
