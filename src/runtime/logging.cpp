#include "runtime/logging.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Exception.h>
#include <Poco/NullChannel.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/LoggingConfigurator.h>
#include <Poco/Util/MapConfiguration.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <algorithm>
#include <vector>

namespace pacenet::runtime {

Poco::Logger& get_logger(std::string_view name) { return Poco::Logger::get(std::string(name)); }

namespace {

using Poco::AutoPtr;
using Poco::Util::AbstractConfiguration;

// FileChannel opens its file on the first message and throws into the logging caller when the
// directory is missing, so make the directories now, while a failure can still stop the start.
void create_file_channel_dirs(AbstractConfiguration& config) {
  AutoPtr<AbstractConfiguration> channels(config.createView("logging.channels"));
  AbstractConfiguration::Keys names;
  channels->keys(names);
  for (const auto& name : names) {
    const std::string kind = channels->getString(name + ".class", "");
    if (kind.find("FileChannel") == std::string::npos) continue;
    const std::filesystem::path path = channels->getString(name + ".path", "");
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  }
}

void use_console_only() {
  AutoPtr<Poco::Channel> console(new Poco::ConsoleChannel);
  Poco::Logger::root().setChannel(console);
  Poco::Logger::root().setLevel(Poco::Message::PRIO_INFORMATION);
  std::vector<std::string> names;
  Poco::Logger::names(names);
  for (const auto& name : names) {
    Poco::Logger::get(name).setChannel(console);
    Poco::Logger::get(name).setLevel(Poco::Message::PRIO_INFORMATION);
  }
}

}  // namespace

void LoggingSetup::configure(const std::filesystem::path& properties_file,
                             const std::map<std::string, std::string>& variables) {
  if (!std::filesystem::exists(properties_file)) {
    use_console_only();
    get_logger("runtime.logging")
        .warning("Logging file %s not found; logging to the console", properties_file.string());
    return;
  }
  try {
    AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    AutoPtr<Poco::Util::MapConfiguration> vars(new Poco::Util::MapConfiguration);
    for (const auto& [key, value] : variables) vars->setString(key, value);
    AutoPtr<Poco::Util::PropertyFileConfiguration> file(
        new Poco::Util::PropertyFileConfiguration(properties_file.string()));
    config->add(file, 0);
    config->add(vars, 1);
    create_file_channel_dirs(*config);
    Poco::Util::LoggingConfigurator().configure(config);
  } catch (const Poco::Exception& e) {
    throw LoggingError("logging file " + properties_file.string() +
                       " cannot be applied: " + e.displayText());
  } catch (const std::exception& e) {
    throw LoggingError("logging file " + properties_file.string() +
                       " cannot be applied: " + e.what());
  }
}

void LoggingSetup::stop() {
  AutoPtr<Poco::Channel> silent(new Poco::NullChannel);
  std::vector<std::string> names;
  Poco::Logger::names(names);
  // Loggers share channels: close each one once, after no logger writes to it any more.
  std::vector<AutoPtr<Poco::Channel>> channels;
  for (const auto& name : names) {
    Poco::Logger& logger = Poco::Logger::get(name);
    Poco::Channel* channel = logger.getChannel();
    if (channel != nullptr &&
        std::find(channels.begin(), channels.end(), channel) == channels.end()) {
      channels.emplace_back(channel, true);
    }
    logger.setChannel(silent);
  }
  for (auto& channel : channels) channel->close();
}

}  // namespace pacenet::runtime
