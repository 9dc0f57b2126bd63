#pragma once
// TrayStatusTask: the tray's periodic look at the cloud service. On the shared scheduled
// executor it runs first after initial_delay (120 s: the start-up has settled by then), then
// `period` (60 s) after the end of each run; each run turns the service's answer into one status
// line for the tray. Without a usable login it asks nothing and says why ("Cloud: not logged in:
// no login").
//
// A run that fails (no answer, a refusal, an answer it cannot read) is logged, shows the failure
// in the status line, and the schedule goes on: the next run may succeed.
//
// Thread-safety: every method may be called from any thread. Runs never overlap (fixed delay).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/setting_doc.h"
#include "runtime/clock.h"
#include "runtime/scheduled_executor.h"

namespace pacenet::cloud {
class CloudStatusClient;
class CloudCredentialHolder;
struct CloudStatus;
}  // namespace pacenet::cloud

namespace pacenet::ops {
class RelayStatusMonitor;
struct LinkSessionView;
}  // namespace pacenet::ops

namespace pacenet::app {

struct TrayStatusTaskSettings {
  static constexpr const char* kInitialDelay = "tray.status.initial.delay.ms";
  static constexpr const char* kPeriod = "tray.status.period.ms";

  runtime::Millis initial_delay{120'000};
  runtime::Millis period{60'000};

  // Throws AppConfigError naming the key for a value that is not a whole number of milliseconds
  // (the period at least 1 000).
  static TrayStatusTaskSettings from_settings(const std::map<std::string, std::string>& settings);
  static SettingDocs documented_keys();
};

class TrayStatusTask {
 public:
  using StatusSink = std::function<void(const std::string&)>;

  static constexpr const char* kNotLoggedIn = "Cloud: not logged in";

  // The clients and `clock` must outlive the task.
  TrayStatusTask(cloud::CloudStatusClient& status_client, cloud::CloudCredentialHolder& credentials,
                 TrayStatusTaskSettings settings = {},
                 runtime::Clock& clock = runtime::SystemClock::instance());
  // stop().
  ~TrayStatusTask();
  TrayStatusTask(const TrayStatusTask&) = delete;
  TrayStatusTask& operator=(const TrayStatusTask&) = delete;

  // Leads each line with the relay's own state (link, cloud, login, uploads) as `monitor` sees it,
  // the same words as the console and the web page; the service's own answer follows it. Null:
  // the service's answer only. `monitor` must outlive the task. Call before start().
  void show_links_from(const ops::RelayStatusMonitor* monitor);
  // Where the task learns why the login cannot be used (none: it can), in place of looking only
  // for a stored credential; the reason then leads the line. Call before start().
  void show_login_from(std::function<std::optional<std::string>()> problem);

  // Schedules the runs on `executor`, each handing its line to `sink` (on the executor's thread;
  // it must not block long). A second start replaces the first schedule. `executor` must outlive
  // the schedule (until stop() or its own shutdown).
  void start(runtime::ScheduledExecutor& executor, StatusSink sink);
  // Asks for a run at once, outside the schedule (a cloud state changed). Does nothing before
  // start() or after stop().
  void refresh_soon();
  // Cancels the schedule and waits (at most stop_timeout, on the clock) for a run under way, so
  // that nothing of this task runs once it returns. Idempotent.
  void stop(runtime::Millis stop_timeout = runtime::Millis{45'000});

  // One run on the calling thread: asks the service and returns the line (also given to the
  // sink when started). Never throws.
  std::string run_once();
  // The line of the last run; empty before the first.
  std::string last_status() const;

  // The line for one answer of the service.
  static std::string describe(const cloud::CloudStatus& status);
  // The link's part of the line: "No link", "Link up" (a session is connected) or "Link down";
  // empty when the links are unknown.
  static std::string describe_links(const std::optional<std::vector<ops::LinkSessionView>>& links);

  const TrayStatusTaskSettings& settings() const { return settings_; }

 private:
  // What a scheduled run reaches. The runs hold it weakly (and strongly while they run), so that
  // a run the executor picked just as stop() cancelled it finds the task stopped or gone instead
  // of a destroyed object.
  struct Core;

  const TrayStatusTaskSettings settings_;
  std::shared_ptr<Core> core_;
};

}  // namespace pacenet::app
