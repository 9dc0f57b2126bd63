#include "shell/tray_status_task.h"

#include <Poco/Logger.h>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "cloud/cloud_credential_holder.h"
#include "cloud/cloud_status_client.h"
#include "core/app_config.h"
#include "operator/relay_status_monitor.h"
#include "runtime/logging.h"
#include "shell/relay_settings.h"

namespace pacenet::app {

namespace {

// A tray line stays short; the log keeps the whole text.
std::string shortened(const std::string& text, std::size_t limit = 90) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit - 3;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

std::string value_text(const std::string& name, const cloud::CloudStatusValue& value) {
  std::string text = name + " " + value.state;
  if (!value.message.empty()) text += " (" + value.message + ")";
  return text;
}

}  // namespace

TrayStatusTaskSettings TrayStatusTaskSettings::from_settings(
    const std::map<std::string, std::string>& settings) {
  TrayStatusTaskSettings result;
  setting_value::read_into(settings, kInitialDelay, result.initial_delay,
                           setting_value::read_millis);
  setting_value::read_into(settings, kPeriod, result.period, setting_value::read_millis);
  if (result.period < runtime::Millis{1'000}) {
    throw AppConfigError(std::string("setting ") + kPeriod + ": must be at least 1000");
  }
  return result;
}

SettingDocs TrayStatusTaskSettings::documented_keys() {
  const TrayStatusTaskSettings defaults;
  return {
      {kInitialDelay, std::to_string(defaults.initial_delay.count()),
       "milliseconds after start before the tray first asks the cloud for its status"},
      {kPeriod, std::to_string(defaults.period.count()),
       "milliseconds between the tray's status requests (at least 1000)"},
  };
}

struct TrayStatusTask::Core {
  Core(cloud::CloudStatusClient& status_client, cloud::CloudCredentialHolder& credentials,
       runtime::Clock& clock)
      : status_client(status_client),
        credentials(credentials),
        clock(clock),
        log(runtime::get_logger("app.tray")) {}

  std::string run();
  std::string fetch_line() {
    const ops::RelayStatusMonitor* links_from = nullptr;
    std::function<std::optional<std::string>()> login_from;
    {
      std::lock_guard lock(mutex);
      links_from = monitor;
      login_from = login_problem;
    }
    std::optional<std::string> problem;
    if (login_from) {
      problem = login_from();
    } else if (!credentials.has_credential()) {
      problem = "";
    }
    // What the operator can act on (the tray's login entry) comes first.
    const std::string not_logged_in =
        problem && !problem->empty() ? std::string(kNotLoggedIn) + ": " + *problem : kNotLoggedIn;
    if (links_from) {
      // The relay's own view first, as the console and the web page show it; what the service
      // says of itself only after it, so the two can never be mistaken for each other.
      ops::RelayStatusSnapshot snapshot = links_from->snapshot();
      if (problem) {
        // Said once, with its reason, at the head of the line.
        snapshot.health.login = {};
        return shortened(not_logged_in + " · " + ops::render_summary(snapshot));
      }
      return shortened(ops::render_summary(snapshot) +
                       " · service: " + describe(status_client.fetch_status()));
    }
    return problem ? shortened(not_logged_in) : describe(status_client.fetch_status());
  }

  cloud::CloudStatusClient& status_client;
  cloud::CloudCredentialHolder& credentials;
  runtime::Clock& clock;
  Poco::Logger& log;

  std::mutex mutex;
  std::condition_variable_any changed;
  runtime::ScheduledExecutor* executor = nullptr;             // guarded by mutex
  const ops::RelayStatusMonitor* monitor = nullptr;           // guarded by mutex
  std::function<std::optional<std::string>()> login_problem;  // guarded by mutex
  StatusSink sink;                                            // guarded by mutex
  runtime::ScheduledTask schedule;                            // guarded by mutex
  bool refresh_pending = false;                               // guarded by mutex
  runtime::ScheduledTask refresh;                             // guarded by mutex
  bool stopped = false;                                       // guarded by mutex
  int running = 0;                                            // guarded by mutex; runs under way
  std::string last_status;                                    // guarded by mutex
};

std::string TrayStatusTask::Core::run() {
  {
    std::lock_guard lock(mutex);
    if (stopped) return last_status;
    ++running;
  }
  std::string line;
  try {
    line = fetch_line();
  } catch (const std::exception& e) {
    line = "Cloud: no status (" + shortened(e.what()) + ")";
    std::lock_guard lock(mutex);
    // Every minute the same failure would flood the log; a new one is worth a warning.
    if (line != last_status) {
      log.warning(std::string("The cloud status could not be read: ") + e.what());
    } else {
      log.debug(std::string("The cloud status could not be read: ") + e.what());
    }
  } catch (...) {
    line = "Cloud: no status";
    log.warning("The cloud status could not be read");
  }
  StatusSink to_tell;
  {
    std::lock_guard lock(mutex);
    last_status = line;
    if (!stopped) to_tell = sink;
  }
  if (to_tell) {
    try {
      to_tell(line);
    } catch (const std::exception& e) {
      log.error(std::string("The tray did not take its status: ") + e.what());
    }
  }
  std::lock_guard lock(mutex);
  --running;
  changed.notify_all();
  return line;
}

TrayStatusTask::TrayStatusTask(cloud::CloudStatusClient& status_client,
                               cloud::CloudCredentialHolder& credentials,
                               TrayStatusTaskSettings settings, runtime::Clock& clock)
    : settings_(settings), core_(std::make_shared<Core>(status_client, credentials, clock)) {}

TrayStatusTask::~TrayStatusTask() { stop(); }

void TrayStatusTask::show_links_from(const ops::RelayStatusMonitor* monitor) {
  std::lock_guard lock(core_->mutex);
  core_->monitor = monitor;
}

void TrayStatusTask::show_login_from(std::function<std::optional<std::string>()> problem) {
  std::lock_guard lock(core_->mutex);
  core_->login_problem = std::move(problem);
}

void TrayStatusTask::start(runtime::ScheduledExecutor& executor, StatusSink sink) {
  std::lock_guard lock(core_->mutex);
  if (core_->stopped) return;
  core_->schedule.cancel();
  core_->refresh.cancel();
  core_->refresh_pending = false;
  core_->executor = &executor;
  core_->sink = std::move(sink);
  core_->schedule = executor.schedule_with_fixed_delay(
      [weak = std::weak_ptr<Core>(core_)] {
        if (auto core = weak.lock()) core->run();
      },
      settings_.initial_delay, settings_.period);
}

void TrayStatusTask::refresh_soon() {
  std::lock_guard lock(core_->mutex);
  if (core_->stopped || core_->executor == nullptr) return;
  // One extra run pending is enough however many changes come.
  if (core_->refresh_pending) return;
  core_->refresh_pending = true;
  core_->refresh = core_->executor->schedule(
      [weak = std::weak_ptr<Core>(core_)] {
        auto core = weak.lock();
        if (!core) return;
        {
          std::lock_guard lock(core->mutex);
          core->refresh_pending = false;
        }
        core->run();
      },
      runtime::Millis{0});
}

void TrayStatusTask::stop(runtime::Millis stop_timeout) {
  std::unique_lock lock(core_->mutex);
  core_->stopped = true;
  core_->schedule.cancel();
  core_->refresh.cancel();
  core_->executor = nullptr;
  if (!core_->clock.wait_for(lock, core_->changed, {}, stop_timeout,
                             [&] { return core_->running == 0; })) {
    core_->log.error("A tray status run did not end within " +
                     std::to_string(stop_timeout.count()) + " ms");
  }
  core_->sink = nullptr;
}

std::string TrayStatusTask::run_once() { return core_->run(); }

std::string TrayStatusTask::describe(const cloud::CloudStatus& status) {
  return shortened("Cloud: " + status.service.state +
                   (status.service.message.empty() ? "" : " (" + status.service.message + ")") +
                   " · " + value_text("account", status.account) + " · " +
                   value_text("uploads", status.uploads));
}

std::string TrayStatusTask::describe_links(
    const std::optional<std::vector<ops::LinkSessionView>>& links) {
  if (!links) return "";
  if (links->empty()) return "No link";
  for (const auto& link : *links) {
    if (link.connected) return "Link up";
  }
  return "Link down";
}

std::string TrayStatusTask::last_status() const {
  std::lock_guard lock(core_->mutex);
  return core_->last_status;
}

}  // namespace pacenet::app
