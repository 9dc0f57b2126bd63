/*
 * Builds one key-to-value map from the properties file and the command line, and remembers which
 * keys the command line gave. Loading fills the map from the file first and then lets the
 * overrides replace entries. Lookups and error texts afterwards only read that state, so a bad
 * value can be traced to its source.
 */
#include "shell/relay_settings.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <charconv>
#include <fstream>
#include <system_error>

#include "core/app_config.h"

namespace pacenet::app {

namespace {

// Every key under `root` with its raw value (no ${...} expansion).
void collect(const Poco::Util::AbstractConfiguration& file, const std::string& root,
             std::map<std::string, std::string>& into) {
  Poco::Util::AbstractConfiguration::Keys keys;
  file.keys(root, keys);
  for (const std::string& name : keys) {
    const std::string key = root.empty() ? name : root + "." + name;
    // A name can hold a value and also have children, so both are tried. For link.address=x,
    // "link" has no value of its own and only the recursion stores "link.address".
    if (file.hasProperty(key)) into[key] = file.getRawString(key);
    collect(file, key, into);
  }
}

}  // namespace

RelaySettings RelaySettings::load(const std::filesystem::path& config_dir,
                                  const std::map<std::string, std::string>& overrides) {
  RelaySettings settings;
  settings.file_ = config_dir / kFileName;
  std::error_code error;
  const auto status = std::filesystem::status(settings.file_, error);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) {
      throw RelaySettingsError(settings.file_.string() + ": not a file");
    }
    // Opened here so that an unreadable file is an error, not an empty configuration.
    std::ifstream in(settings.file_);
    if (!in) throw RelaySettingsError(settings.file_.string() + ": cannot be read");
    try {
      // POCO configurations are reference counted with a protected destructor, hence the heap
      // object; AutoPtr takes over its first reference.
      Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> file(
          new Poco::Util::PropertyFileConfiguration(in));
      collect(*file, "", settings.values_);
    } catch (const Poco::Exception& e) {
      throw RelaySettingsError(settings.file_.string() + ": " + e.displayText());
    }
    settings.file_found_ = true;
  }
  // Must follow the file, since the later assignment wins for a key set in both.
  for (const auto& [key, value] : overrides) {
    settings.values_[key] = value;
    settings.from_command_line_.insert(key);
  }
  return settings;
}

std::optional<std::string> RelaySettings::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// A key set in neither place also yields the file's path, so describe_error checks values_ first.
std::string RelaySettings::origin_of(const std::string& key) const {
  return from_command_line_.contains(key) ? kCommandLine : file_.string();
}

std::string RelaySettings::describe_error(const std::string& message) const {
  // Component errors read "setting KEY: reason".
  static constexpr std::string_view kPrefix = "setting ";
  // Some components write "KEY: reason".
  if (const auto colon = message.find(':'); message.rfind(kPrefix, 0) != 0 &&
                                            colon != std::string::npos &&
                                            values_.contains(message.substr(0, colon))) {
    // Recurses once at most, because the added prefix rules out this branch. "link.address: bad"
    // becomes "setting link.address: bad (in the command line)" if the key was overridden there.
    return describe_error(std::string(kPrefix) + message);
  }
  if (message.rfind(kPrefix, 0) == 0) {
    const auto colon = message.find(':', kPrefix.size());
    if (colon != std::string::npos) {
      const std::string key = message.substr(kPrefix.size(), colon - kPrefix.size());
      if (values_.contains(key)) return message + " (in " + origin_of(key) + ")";
    }
  }
  return message + " (configuration " + file_.string() + ")";
}

}  // namespace pacenet::app
