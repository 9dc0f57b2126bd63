#pragma once
// MainApplication: the relay's entry object. It reads the configuration, sets up logging, makes
// sure only one copy runs, builds every service through the container, starts them in a fixed
// order, waits for a shutdown request and stops everything again in the reverse order.
//
// Start-up, in this order:
//   1. relay.properties and the command line are read; a bad value stops the start with one
//      line naming the key and the file;
//   2. logging is configured from logging.properties in the configuration directory;
//   3. single instance: the port of the properties file is bound (backlog 50) and the lock file
//      in the database directory is locked; when either is held, the already-running message is
//      shown and the program ends with status 0 without having touched the database;
//   4. the container is started (it opens and migrates the database first) and the shell looks
//      its services up;
//   5. the services are made and started: database, console, web server, cloud side, link side,
//      tray, browser; the single-instance port is closed once the services are made.
// Any failure in 2–5 is logged once as one line (and shown in a window on a desktop) and ends
// the program, after everything started so far has been stopped without the shutdown pause, with
// status 2 when the configuration can fix it (a bad value, a taken port, a CA file without
// certificates: the line names the key and where it was set), else 1.
//
// Shutdown: request_shutdown() may be called from any thread (a bus handler, the signal thread,
// a console session) and only wakes the thread in run(), which performs shutdown(). shutdown()
// runs once: later or concurrent calls wait for the first and then return. It leaves the
// application bus, publishes SHUTDOWN (when asked to notify) and pauses so subscribers can react,
// stops every started service in the reverse order of start, then the scheduler, the buses and
// the shared HTTP clients, then the database, and only then closes the container, which destroys
// the objects.
//
// Thread-safety: run() once, from one thread; request_shutdown() and shutdown() from any thread,
// but shutdown() never from a thread it joins (a bus handler or the signal thread): those call
// request_shutdown().

#include <Poco/AutoPtr.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/log_buffer.h"
#include "core/setting_doc.h"
#include "core/start_options.h"
#include "runtime/clock.h"
#include "runtime/count_down_latch.h"
#include "runtime/event_bus.h"
#include "shell/relay_services.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::ops {
class SshConsoleService;
class WebServerLauncher;
}  // namespace pacenet::ops

namespace pacenet::runtime {
class Container;
class ScheduledExecutor;
}  // namespace pacenet::runtime

namespace pacenet::app {

class BrowserLauncher;
class Desktop;
class TrayIconController;
class TrayStatusTask;
class DatabaseServer;
class SingleInstance;
class ShutdownSignals;

// The shell's own keys.
struct ShellSettings {
  static constexpr const char* kInstancePort = "relay.instance.port";
  static constexpr const char* kShutdownPause = "relay.shutdown.pause.ms";
  static constexpr const char* kHeadless = "relay.headless";
  static constexpr const char* kDesktopModule = "relay.desktop.module";
  static constexpr const char* kLogLevel = "log.level";
  static constexpr const char* kLogFormat = "log.format";

  // 0: no port check (the lock file still guards the database).
  std::uint16_t instance_port = 51790;
  // How long subscribers of the SHUTDOWN event get before the services stop.
  runtime::Millis shutdown_pause{2'000};
  bool headless = false;
  // The desktop module's file; empty: beside the program, then in its installation.
  std::string desktop_module;
  // The root logger's level over logging.properties' (empty: the file's).
  std::string log_level;
  // Console lines: "plain" (as logging.properties formats them), "journal" (a syslog priority
  // prefix, no time stamp) or "auto" (journal when stderr is the systemd journal).
  std::string log_format = "auto";

  static ShellSettings from_settings(const std::map<std::string, std::string>& settings);
  static SettingDocs documented_keys();
};

class MainApplication {
 public:
  static constexpr const char* kAlreadyRunning =
      "PacenetRelay is already running with this configuration or database.";
  static constexpr int kExitOk = 0;
  static constexpr int kExitStartFailed = 1;
  static constexpr int kExitBadConfiguration = 2;

  struct Options {
    StartOptions start;
    // --headless: never open a window, whatever relay.headless says.
    bool headless = false;
    // Blank --config.dir: the files are taken from the working directory.
    bool blank_config_dir = false;
    // Overrides relay.shutdown.pause.ms (tests).
    std::optional<runtime::Millis> shutdown_pause;
    // Handle SIGTERM/SIGINT with a signal thread (the program; tests in-process say false).
    bool handle_signals = true;
    // Where the dialogs of a headless desktop and the configuration errors go; null: std::cerr.
    std::ostream* err = nullptr;
    // Replaces make_desktop() (tests).
    std::function<std::unique_ptr<Desktop>()> make_desktop;
  };

  explicit MainApplication(Options options);
  // Runs shutdown() if run() did not.
  ~MainApplication();
  MainApplication(const MainApplication&) = delete;
  MainApplication& operator=(const MainApplication&) = delete;

  // Starts the relay, waits for a shutdown request, shuts down and returns the exit status.
  int run();

  // Asks run() to shut down; returns at once. Safe from any thread, also before run() has
  // finished starting (the start then ends as soon as it can) and more than once.
  void request_shutdown();
  bool shutdown_requested() const;

  // The stop sequence; see the header comment. Safe to call more than once and concurrently.
  // REQUIRES: not on a thread of a service it stops (bus handler, signal thread).
  void shutdown(bool notify);

  // The names of the services started so far, in start order (for tests and the log).
  std::vector<std::string> started_services() const;
  // The names of the services stopped so far, in stop order.
  std::vector<std::string> stopped_services() const;
  // Blocks until the services are started or the start has failed; returns whether they run.
  bool await_started(std::chrono::milliseconds timeout) const;
  // The container while it runs; null before the start and after the shutdown.
  runtime::Container* container() const { return container_.get(); }
  // The recent log events for the operator interfaces; attached to the logging while it runs.
  const Poco::AutoPtr<LogBuffer>& log_buffer() const { return log_buffer_; }

 private:
  struct StartedService {
    std::string name;
    std::function<void()> stop;
  };

  // How a failed start is reported: one line and the exit status.
  struct StartFailure {
    std::string line;
    int status;
  };

  int start_and_wait();
  // kExitBadConfiguration with the key and where it was set for what the configuration can fix
  // (a bad value, a taken port, a CA file without certificates), else kExitStartFailed.
  static StartFailure describe_start_failure(std::exception_ptr error,
                                             const RelayConfiguration& configuration);
  // Tells await_started() how the start ended; returns `status`.
  int finish_start(bool running, int status);
  RelayConfiguration read_configuration_or_throw();
  void configure_logging(const RelayConfiguration& configuration);
  bool is_another_instance_running(const RelayConfiguration& configuration);
  void create_services(const RelayConfiguration& configuration);
  void start_services(const RelayConfiguration& configuration);
  void started(std::string name, std::function<void()> stop);
  void status(const std::string& line);
  void await_shutdown();
  void stop_logging();
  void note_stopped(const std::string& name);
  std::ostream& err() const;
  // "<3>" when stderr takes journal lines, else nothing.
  std::string error_prefix() const;

  Options options_;
  Poco::Logger& log_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<ShutdownSignals> signals_;
  std::shared_ptr<runtime::Container> container_;
  ShellSettings shell_;
  bool logging_configured_ = false;

  // Looked up from the container.
  std::shared_ptr<runtime::EventBus> app_bus_;
  std::shared_ptr<runtime::ScheduledExecutor> scheduler_;
  std::shared_ptr<DatabaseServer> database_server_;
  std::vector<runtime::EventBus::Subscription> subscriptions_;

  // Made by the shell itself; they borrow the container's objects.
  Poco::AutoPtr<LogBuffer> log_buffer_;
  std::unique_ptr<ops::SshConsoleService> console_;
  std::unique_ptr<ops::WebServerLauncher> web_;
  std::unique_ptr<BrowserLauncher> browser_;
  std::unique_ptr<TrayStatusTask> tray_status_;
  std::unique_ptr<TrayIconController> tray_;

  // The latch that a waiting thread is released by once the shutdown has run.
  runtime::CountDownLatch shutdown_latch_{1};

  mutable std::mutex state_mutex_;
  mutable std::condition_variable state_changed_;
  bool shutdown_requested_ = false;      // guarded by state_mutex_
  std::optional<bool> start_result_;     // guarded by state_mutex_
  std::vector<StartedService> started_;  // guarded by state_mutex_
  std::function<void()> drain_link_;     // guarded by state_mutex_; set once the link started
  std::stop_source shutdown_stop_;       // requested when the shutdown begins
  std::vector<std::string> stopped_;     // guarded by state_mutex_

  std::mutex shutdown_mutex_;  // one shutdown at a time; the later ones find it done
  bool shut_down_ = false;     // guarded by shutdown_mutex_
};

}  // namespace pacenet::app
