#include "runtime/logging.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Exception.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Instantiator.h>
#include <Poco/LoggingFactory.h>
#include <Poco/NullChannel.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/LoggingConfigurator.h>
#include <Poco/Util/MapConfiguration.h>
#include <Poco/Util/PropertyFileConfiguration.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

namespace pacenet::runtime {

Poco::Logger& get_logger(std::string_view name) { return Poco::Logger::get(std::string(name)); }

namespace {

using Poco::AutoPtr;
using Poco::Util::AbstractConfiguration;

constexpr const char* kConsoleClass = "RelayConsoleChannel";
constexpr const char* kPlainPattern = "%Y-%m-%d %H:%M:%S.%i %q %s: %t";

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<bool(const std::string&)>& console_sink() {
  static std::function<bool(const std::string&)> sink;  // guarded by sink_mutex()
  return sink;
}

// The console channel of every configuration: stderr, or the console sink while one is set. For
// the journal it writes "<N>source: text", N the syslog priority, which the journal reads from
// the line's start; the configuration's formatters are then made to pass the text as it is.
class RelayConsoleChannel final : public Poco::Channel {
 public:
  void log(const Poco::Message& message) override {
    const std::string line = journal_ ? journal_line(message) : message.getText();
    {
      std::lock_guard lock(sink_mutex());
      if (console_sink() && console_sink()(line)) return;
    }
    std::lock_guard lock(write_mutex_);
    std::clog << line << std::endl;
  }
  void setProperty(const std::string& name, const std::string& value) override {
    // Anything else is a colour setting of a ColorConsoleChannel it stands in for.
    if (name == "journal") journal_ = value == "true";
  }

 private:
  static std::string journal_line(const Poco::Message& message) {
    // Poco's priorities are syslog's but for fatal (1, "alert" in syslog) and trace (8, which
    // syslog does not have).
    int priority = static_cast<int>(message.getPriority());
    if (priority <= Poco::Message::PRIO_CRITICAL) priority = 2;
    if (priority > 7) priority = 7;
    const std::string prefix = "<" + std::to_string(priority) + ">";
    std::string line = prefix + message.getSource() + ": " + message.getText();
    // The journal takes each line on its own: every one carries the priority.
    for (auto at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 1)) {
      line.insert(at + 1, prefix);
    }
    return line;
  }

  std::atomic<bool> journal_{false};
  std::mutex write_mutex_;
};

void register_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    Poco::LoggingFactory::defaultFactory().registerChannelClass(
        kConsoleClass, new Poco::Instantiator<RelayConsoleChannel, Poco::Channel>);
  });
}

// What the options change, as a layer over the file: every console channel becomes ours (and
// formats for the journal), the root level is the one asked for.
AutoPtr<Poco::Util::MapConfiguration> overrides(AbstractConfiguration& config,
                                                const LoggingOptions& options) {
  AutoPtr<Poco::Util::MapConfiguration> layer(new Poco::Util::MapConfiguration);
  AutoPtr<AbstractConfiguration> channels(config.createView("logging.channels"));
  AbstractConfiguration::Keys names;
  channels->keys(names);
  for (const auto& name : names) {
    const std::string kind = channels->getString(name + ".class", "");
    if (kind != "ConsoleChannel" && kind != "ColorConsoleChannel" && kind != kConsoleClass) {
      continue;
    }
    const std::string prefix = "logging.channels." + name + ".";
    layer->setString(prefix + "class", kConsoleClass);
    if (options.journal) {
      // The channel formats; whichever formatter the configurator puts in front passes the text.
      layer->setString(prefix + "journal", "true");
      layer->setString(prefix + "formatter.class", "PatternFormatter");
      layer->setString(prefix + "formatter.pattern", "%t");
      if (channels->hasProperty(name + ".pattern")) layer->setString(prefix + "pattern", "%t");
    }
  }
  if (!options.root_level.empty()) {
    try {
      Poco::Logger::parseLevel(options.root_level);
    } catch (const Poco::Exception&) {
      throw LoggingError("log level '" + options.root_level +
                         "' is none of none, fatal, critical, error, warning, notice, "
                         "information, debug, trace");
    }
    layer->setString("logging.loggers.root.level", options.root_level);
  }
  return layer;
}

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
    // Logs tell what the relay did with whose data: the owner's and the group's to read only.
    if (!path.empty()) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
      if (fd >= 0) ::close(fd);
    }
  }
}

void use_console_only(const LoggingOptions& options) {
  AutoPtr<Poco::Channel> console(new RelayConsoleChannel);
  if (options.journal) {
    console->setProperty("journal", "true");
  } else {
    AutoPtr<Poco::Formatter> pattern(new Poco::PatternFormatter(kPlainPattern));
    pattern->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");
    console = new Poco::FormattingChannel(pattern, console);
  }
  int level = Poco::Message::PRIO_INFORMATION;
  if (!options.root_level.empty()) level = Poco::Logger::parseLevel(options.root_level);
  Poco::Logger::root().setChannel(console);
  Poco::Logger::root().setLevel(level);
  std::vector<std::string> names;
  Poco::Logger::names(names);
  for (const auto& name : names) {
    Poco::Logger::get(name).setChannel(console);
    Poco::Logger::get(name).setLevel(level);
  }
}

}  // namespace

void LoggingSetup::configure(const std::filesystem::path& properties_file,
                             const std::map<std::string, std::string>& variables,
                             const LoggingOptions& options) {
  register_classes();
  if (!options.root_level.empty()) {
    AutoPtr<Poco::Util::MapConfiguration> empty(new Poco::Util::MapConfiguration);
    overrides(*empty, options);  // throws for a level that is none
  }
  if (!std::filesystem::exists(properties_file)) {
    use_console_only(options);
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
    config->add(overrides(*config, options), -1);
    create_file_channel_dirs(*config);
    Poco::Util::LoggingConfigurator().configure(config);
  } catch (const LoggingError&) {
    throw;
  } catch (const Poco::Exception& e) {
    throw LoggingError("logging file " + properties_file.string() +
                       " cannot be applied: " + e.displayText());
  } catch (const std::exception& e) {
    throw LoggingError("logging file " + properties_file.string() +
                       " cannot be applied: " + e.what());
  }
}

bool LoggingSetup::stderr_is_journal() {
  // "device:inode" of the stream systemd connected; stderr may have been redirected since.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) return false;
  return info.st_dev == device && info.st_ino == inode;
}

void LoggingSetup::set_console_sink(std::function<bool(const std::string&)> sink) {
  std::lock_guard lock(sink_mutex());
  console_sink() = std::move(sink);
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
