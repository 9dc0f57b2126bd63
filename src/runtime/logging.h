#pragma once
// Logging for the whole relay: named POCO loggers ("timing.link", "cloud.upload", …) configured
// once at start from a properties file with POCO's LoggingConfigurator.

#include <Poco/Logger.h>

#include <filesystem>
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

// Configures and stops logging. Only one thread at a time may call configure() or stop().
class LoggingSetup {
 public:
  // Reads `properties_file` (keys "logging.loggers.*", "logging.channels.*",
  // "logging.formatters.*") and applies it. `variables` may be referenced from the file as
  // ${name}; the relay passes "relay.logs.dir". Parent directories of file channels are created.
  // A missing file leaves a console channel at information level and logs a warning; a file that
  // cannot be read or applied throws LoggingError naming the file and the cause.
  static void configure(const std::filesystem::path& properties_file,
                        const std::map<std::string, std::string>& variables = {});

  // Flushes and closes every channel and silences the loggers. Safe to call more than once.
  static void stop();
};

}  // namespace pacenet::runtime
