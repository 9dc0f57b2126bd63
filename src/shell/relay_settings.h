#pragma once
// RelaySettings: the relay's configuration as the start-up reads it: relay.properties in the
// configuration directory (POCO's properties format), with every --key=value of the command line
// laid over it. A missing file is no error: every key then has its default. Components read their
// keys from values() with their own from_settings(); origin_of() says where a bad value came from,
// so the start can stop with one line naming the key and the file.
//
// Also the small readers that the shell's settings structs share; each throws AppConfigError
// naming the key.
//
// Thread-safety: immutable once loaded; safe to read from any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "core/setting_value.h"
#include "core/start_options.h"
#include "runtime/clock.h"

namespace pacenet::app {

// A properties file that cannot be read, or a bad value; the text is the one line to show.
class RelaySettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RelaySettings {
 public:
  static constexpr const char* kFileName = "relay.properties";
  static constexpr const char* kCommandLine = "the command line";

  RelaySettings() = default;

  // Reads `config_dir`/relay.properties when it exists and lays `overrides` over it. Throws
  // RelaySettingsError naming the file when it exists but cannot be read or parsed.
  static RelaySettings load(const std::filesystem::path& config_dir,
                            const std::map<std::string, std::string>& overrides);

  const std::filesystem::path& file() const { return file_; }
  bool file_found() const { return file_found_; }
  const std::map<std::string, std::string>& values() const { return values_; }
  std::optional<std::string> get(const std::string& key) const;

  // Where the value of `key` came from: the file's path, or kCommandLine.
  std::string origin_of(const std::string& key) const;

  // The one line for a component's AppConfigError ("setting KEY: …"): the message with the file
  // (or the command line) that holds the key.
  std::string describe_error(const std::string& message) const;

 private:
  std::filesystem::path file_;
  bool file_found_ = false;
  std::map<std::string, std::string> values_;
  std::set<std::string> from_command_line_;
};

}  // namespace pacenet::app
