/*
 * Runs the relay from start to exit: it reads the settings, picks a desktop, sets up logging,
 * checks for a second copy, builds the services in a container, starts them and sleeps until a
 * shutdown is requested. Started services register a stop action, and shutdown() runs these newest
 * first. shutdown_mutex_ is held from the splash to the end of the start, so a teardown never
 * meets half-built services. state_mutex_ guards the flags and lists other threads read; where
 * both are held, it is taken second. A stop request merely sets a flag, checked between start
 * steps.
 */
#include "shell/main_application.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <system_error>
#include <thread>
#include <utility>

#include "cloud/cloud_auth_client.h"
#include "cloud/cloud_credential_holder.h"
#include "cloud/cloud_login_keeper.h"
#include "cloud/cloud_reachability.h"
#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_status_client.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/cloud_version_client.h"
#include "cloud/http_client_factory.h"
#include "cloud/link_data_store.h"
#include "core/database_server.h"
#include "core/event_bus_config.h"
#include "operator/console_context.h"
#include "operator/relay_status_monitor.h"
#include "operator/ssh_console_service.h"
#include "operator/web_security_config.h"
#include "operator/web_server_launcher.h"
#include "operator/web_service_link_commands.h"
#include "runtime/container.h"
#include "runtime/logging.h"
#include "runtime/scheduled_executor.h"
#include "shell/browser_launcher.h"
#include "shell/desktop.h"
#include "shell/shutdown_signals.h"
#include "shell/single_instance.h"
#include "shell/startup_dialogs.h"
#include "shell/tray_icon_controller.h"
#include "shell/tray_status_task.h"
#include "timing/model/app_info.h"
#include "timing/service/app_control_event.h"
#include "timing/service/link_command_service.h"

namespace pacenet::app {

namespace {

using R = RelayServices;

// A shutdown request that came while the services were starting: the start ends early and the
// program exits as on any other request.
struct StartAborted {};

// A listening socket that could not be had, in the words of the settings behind it: a
// configuration error when the settings can fix it, else the original failure.
[[noreturn]] void rethrow_as_listen_error(const std::string& what, const char* port_key,
                                          std::uint16_t port, const char* address_key,
                                          const std::string& address) {
  // The cause is recognised by the system's error text, since the caller passes nothing else about
  // it. The messages built here begin with "setting KEY:", which describe_start_failure() looks
  // for to choose the bad-configuration exit status.
  if (what.find("already in use") != std::string::npos) {
    throw AppConfigError(fmt::format("setting {}: port {} on {} is in use by another program",
                                     port_key, port, address));
  }
  if (what.find("assign requested address") != std::string::npos) {
    throw AppConfigError(
        fmt::format("setting {}: {} is not an address of this computer", address_key, address));
  }
  // The first letter is left out so that both "Permission denied" and "permission denied" match.
  if (what.find("ermission denied") != std::string::npos) {
    throw AppConfigError(fmt::format(
        "setting {}: port {} needs privileges the relay does not have (use 1024 or above)",
        port_key, port));
  }
  // Rethrows the exception being handled, with its original type. This function must therefore be
  // called from inside a catch block; without an active exception, a bare throw ends the program
  // through std::terminate.
  throw;
}

// Creates `file` with mode 0600 and `text` in it; false when it cannot (it exists, or the
// directory is not writable): the relay then runs on the defaults without a file.
bool write_private_file(const std::filesystem::path& file, const std::string& text) {
  // O_EXCL makes open() fail when the name exists, so a file the operator already has is never
  // overwritten. The mode is given at creation, which leaves no moment in which other users could
  // open the file; the umask can only take bits away from it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may take less than it was given, so the loop goes on from `done`: with 5000 bytes of
    // text and 4096 written, the next call offers the remaining 904. An interrupted call is simply
    // repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // close() stands first so that the descriptor is released even after a short write. Its result
  // counts because some file systems report a write error only at this point.
  return ::close(fd) == 0 && done == text.size();
}

// Whether the mode of `file` lets other users read it.
bool others_may_read(const std::filesystem::path& file) {
  struct stat info {};
  // Only the "others" bit is looked at: mode 0644 counts as readable, 0640 does not. stat()
  // follows symbolic links, so the target's mode decides, and a file that cannot be examined
  // counts as not readable.
  return ::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0;
}

// The files that hold a password and that other users may read: relay.properties when it sets
// one (the user lists carry theirs), and the files of the *.password.file keys.
std::vector<std::filesystem::path> readable_password_files(const RelaySettings& settings,
                                                           const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  bool in_file = false;
  for (const auto& [key, value] : settings.values()) {
    if (value.empty()) continue;
    if (key.ends_with(".password.file")) {
      const std::filesystem::path file = value;
      // A relative path is taken from the configuration directory, not from the working directory.
      const auto path = file.is_absolute() ? file : dir / file;
      if (others_may_read(path)) files.push_back(path);
    } else if ((key.ends_with("password") || key.ends_with(".users")) &&
               settings.origin_of(key) != RelaySettings::kCommandLine) {
      // Only noted here, because several such keys may share the one settings file; it is then
      // listed once, ahead of the others. Values from the command line are left out, as they say
      // nothing about what the file holds.
      in_file = true;
    }
  }
  if (in_file && others_may_read(settings.file())) files.insert(files.begin(), settings.file());
  return files;
}

// The failure's text without the container's wrapping ("building singleton 'x' failed: "),
// causes joined on one line, secrets masked.
std::string failure_text(std::exception_ptr error) {
  // Compiled once and kept. The replacement below removes every match, so the prefixes of nested
  // singletons all go, not just the outermost.
  static const std::regex kBuilding(R"(building singleton '[^']*' failed: )");
  std::string text = StartupErrorDialog::from_exception(std::move(error)).details();
  text = std::regex_replace(text, kBuilding, "");
  // The search resumes at the replaced position, which now holds "; " and no line break, so the
  // loop always moves forward: "a\nb\nc" becomes "a; b; c".
  for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, "; ");
  }
  return text;
}

}  // namespace

MainApplication::StartFailure MainApplication::describe_start_failure(
    std::exception_ptr error, const RelayConfiguration& configuration) {
  // The text is taken before the rethrow below, because both the typed handlers and the text match
  // after them need it.
  const std::string text = failure_text(error);
  try {
    // Rethrowing is how the type behind an exception_ptr is found out. Settings and logging errors
    // mean a bad configuration whatever their text says; the rest falls through to the text match.
    std::rethrow_exception(error);
  } catch (const RelaySettingsError&) {
    return {text, kExitBadConfiguration};
  } catch (const runtime::LoggingError&) {
    return {text, kExitBadConfiguration};
  } catch (...) {
  }
  // A component's "setting KEY: …", thrown directly or through the container.
  const auto colon = text.find(':');
  // Takes what stands before the first colon as a possible key. For "setting KEY: reason" the head
  // is "setting KEY", and dropping the 8 characters of "setting " leaves KEY; a bare "KEY: reason"
  // works as well. The catalog lookup keeps ordinary messages that happen to contain a colon from
  // being taken for setting errors.
  if (colon != std::string::npos) {
    const std::string head = text.substr(0, colon);
    const std::string key = head.rfind("setting ", 0) == 0 ? head.substr(8) : head;
    if (relay_settings_catalog().knows(key)) {
      // The text is put together again with exactly one "setting " in front, whether or not it had
      // one; substr(colon) still carries the colon and the reason.
      return {configuration.settings.describe_error("setting " + key + text.substr(colon)),
              kExitBadConfiguration};
    }
  }
  return {"PacenetRelay cannot start: " + text, kExitStartFailed};
}

// --- settings

ShellSettings ShellSettings::from_settings(const std::map<std::string, std::string>& settings) {
  using namespace setting_value;
  // Starts from the member defaults; a key missing from the map leaves its member as it is.
  ShellSettings s;
  if (auto it = settings.find(kInstancePort); it != settings.end()) {
    s.instance_port = read_port(kInstancePort, it->second, true);
  }
  read_into(settings, kShutdownPause, s.shutdown_pause, read_millis);
  read_into(settings, kHeadless, s.headless, read_bool);
  read_into(settings, kDesktopModule, s.desktop_module, read_text);
  read_into(settings, kLogLevel, s.log_level, [](const std::string& key, const std::string& value) {
    try {
      // The parsed level is thrown away: the call serves only to reject an unknown name, and the
      // text itself is kept for LoggingOptions. An empty value skips the check because it means
      // that the level in logging.properties stands.
      if (!value.empty()) Poco::Logger::parseLevel(value);
    } catch (const Poco::Exception&) {
      // Poco's exception is replaced by AppConfigError, the type read_configuration_or_throw()
      // catches and rewords.
      throw AppConfigError("setting " + key + ": '" + value +
                           "' is none of fatal, critical, error, warning, notice, information, "
                           "debug, trace, none");
    }
    return value;
  });
  read_into(settings, kLogFormat, s.log_format, [](const std::string& key, const std::string& v) {
    if (v != "auto" && v != "plain" && v != "journal") {
      throw AppConfigError("setting " + key + ": '" + v + "' is none of auto, plain, journal");
    }
    return v;
  });
  return s;
}

// The port, the pause and the log format are read from a default-constructed object, so their
// documented defaults follow the members. The other defaults are written out by hand and must be
// changed here together with their members.
SettingDocs ShellSettings::documented_keys() {
  const ShellSettings d;
  return {
      {kInstancePort, std::to_string(d.instance_port),
       "port held while starting so a second copy sees the first (0: lock file only)"},
      {kShutdownPause, std::to_string(d.shutdown_pause.count()),
       "pause after the shutdown notice, before the services stop"},
      {kHeadless, "false", "never open a window (as --headless)"},
      {kDesktopModule, "",
       "desktop module file, loaded only with a display (empty: beside the program, then its "
       "lib/pacenet-relay)"},
      {kLogLevel, "",
       "level of every logger without its own in logging.properties (empty: the file's)"},
      {kLogFormat, d.log_format,
       "console lines: plain, journal (syslog priority, no time) or auto (journal under systemd)"},
  };
}

// --- life cycle

MainApplication::MainApplication(Options options)
    : options_(std::move(options)), log_(runtime::get_logger("app.main")) {}

MainApplication::~MainApplication() {
  // Does nothing after a normal run(), which has already shut down. Otherwise, it stops what
  // exists without publishing the shutdown notice.
  shutdown(false);
  if (signals_) signals_->stop();
  // The lock file is released last. shutdown() gives back only the port, so until this point a
  // second copy still finds the database directory taken.
  if (instance_) instance_->release_lock();
}

std::ostream& MainApplication::err() const { return options_.err ? *options_.err : std::cerr; }

std::string MainApplication::error_prefix() const {
  // Before logging is set up: as the journal's console lines would be, from what was asked.
  const auto format = options_.start.settings.find(ShellSettings::kLogFormat);
  // Looks at the settings handed in at the start and not at the file, because reading the file may
  // be the very thing that failed.
  const std::string asked = format == options_.start.settings.end() ? "auto" : format->second;
  const bool journal =
      asked == "journal" || (asked == "auto" && runtime::LoggingSetup::stderr_is_journal());
  // "<3>" is the syslog priority for an error, which journald strips from the line and stores as
  // its level. A caller's own stream gets the plain text.
  return journal && !options_.err ? "<3>" : "";
}

int MainApplication::run() {
  const int status = start_and_wait();
  // The signal handler writes to the log, so it is stopped before logging is.
  if (signals_) signals_->stop();
  stop_logging();
  return status;
}

int MainApplication::start_and_wait() {
  // 1. The configuration; logging is not set up yet, so a bad value goes to stderr.
  RelayConfiguration configuration;
  // Logged once logging is set up.
  std::vector<std::string> warnings;
  // Both lists hold texts found out before there is a log; they are written right after
  // configure_logging().
  std::vector<std::string> notes;
  try {
    configuration = read_configuration_or_throw();
    const SettingsCatalog catalog = relay_settings_catalog();
    for (const auto& key : catalog.unknown_keys(configuration.settings.values())) {
      // An unknown key is a warning and not an error, so a settings file with a misspelt or
      // outdated key still starts the relay.
      warnings.push_back("Unknown setting " + key + " (in " +
                         configuration.settings.origin_of(key) +
                         ") is ignored; see --help for the keys");
    }
    for (const auto& path :
         readable_password_files(configuration.settings, configuration.config_dir)) {
      const std::string file = path.string();
      warnings.push_back(file + " holds a password and other users can read it; chmod 600 " + file);
    }
    if (!configuration.settings.file_found()) {
      // First start: the defaults, commented, so that there is a file to edit.
      std::filesystem::create_directories(configuration.config_dir);
      // 0600: the passwords of the cloud login and the database go into this file.
      if (write_private_file(configuration.settings.file(), catalog.properties_text())) {
        notes.push_back("Wrote the default settings to " + configuration.settings.file().string());
      }
    }
  } catch (const std::exception& e) {
    // The message may quote a setting's value, so secrets are masked before it is printed.
    err() << error_prefix() << "pacenet-relay: " << StartupErrorDialog::mask_secrets(e.what())
          << std::endl;
    // No desktop, lock or service exists yet, so there is nothing to shut down; but anyone in
    // await_started() must still be woken.
    return finish_start(false, kExitBadConfiguration);
  }

  if (options_.make_desktop) {
    // A desktop supplied by the caller replaces the choice altogether: neither the headless
    // setting nor the module setting is looked at.
    desktop_ = options_.make_desktop();
  } else {
    DesktopOptions desktop;
    // Either source is enough: the option can force headless mode, but it cannot undo the setting.
    desktop.headless = options_.headless || shell_.headless;
    desktop.module = shell_.desktop_module;
    DesktopChoice choice = choose_desktop(desktop);
    desktop_ = std::move(choice.desktop);
    // Logged with the others once logging is set up.
    if (!choice.why_headless.empty()) {
      (choice.unexpected ? warnings : notes).push_back("Running headless: " + choice.why_headless);
    }
  }
  if (options_.handle_signals) {
    // Made before the services, so a signal during a slow start is noticed as well. The handler
    // just raises the flag; the next status() call then ends the start.
    signals_ = std::make_unique<ShutdownSignals>([this](int signal) {
      log_.information("Signal %d: shutting down", signal);
      request_shutdown();
    });
  }

  // Held until the start has succeeded or failed. A shutdown() from another thread waits here and
  // then finds everything that was built.
  std::unique_lock start_lock(shutdown_mutex_);
  try {
    desktop_->show_splash();
    // Inside the try block, so a faulty logging.properties is reported like any other failed
    // start.
    configure_logging(configuration);
    for (const auto& warning : warnings) log_.warning(warning);
    for (const auto& note : notes) log_.information(note);
    // Checked before the container starts, because that opens and migrates the database: a second
    // copy must be gone before it gets there.
    if (is_another_instance_running(configuration)) {
      // Without a window the log line is the dialog.
      log_.warning(kAlreadyRunning);
      desktop_->close_splash();
      if (desktop_->graphical()) AlreadyRunningDialog().run(*desktop_);
      // shutdown() locks shutdown_mutex_ itself, so this thread has to give it up first or it
      // would wait for itself. The other exits from the start do the same.
      start_lock.unlock();
      shutdown(true);
      // A second copy is not a failure: it leaves with the status for success, but await_started()
      // still reports false.
      return finish_start(false, kExitOk);
    }
    status("Starting the services");
    container_ = std::make_shared<runtime::Container>();
    configure_container(*container_, configuration);
    container_->start();
    // These two are kept as members because shutdown() uses them directly. They stay null when the
    // container's start throws, and shutdown() then skips the notice and the scheduler.
    app_bus_ = container_->get<runtime::EventBus>(EventBusConfig::kApplicationBus);
    scheduler_ = container_->get<runtime::ScheduledExecutor>(EventBusConfig::kScheduler);
    create_services(configuration);
    start_services(configuration);
  } catch (const StartAborted&) {
    // StartAborted does not derive from std::exception, so the handler for failures below cannot
    // report a requested stop as an error, and neither can the catch blocks around the console and
    // web starts.
    log_.information("Shutdown requested during the start");
    desktop_->close_splash();
    start_lock.unlock();
    shutdown(true);
    return finish_start(false, kExitOk);
  } catch (const std::exception&) {
    const StartFailure failure = describe_start_failure(std::current_exception(), configuration);
    // One line, once: the log when it is set up (the console channel shows it), else stderr;
    // a window only on a desktop.
    if (logging_configured_) {
      // Decided by logging_configured_, since logging may itself be what failed; in that case the
      // line would be lost in the log.
      log_.error(failure.line);
    } else {
      err() << error_prefix() << "pacenet-relay: " << failure.line << std::endl;
    }
    desktop_->close_splash();
    if (desktop_->graphical()) StartupErrorDialog(failure.line).run(*desktop_);
    start_lock.unlock();
    // Nothing ran long enough to need the notice before the stop.
    shell_.shutdown_pause = runtime::Millis(0);
    shutdown(true);
    return finish_start(false, failure.status);
  }
  start_lock.unlock();
  log_.information("PacenetRelay is running");
  // Announced after the mutex is free, so a caller woken by await_started() can shut down straight
  // away.
  finish_start(true, kExitOk);
  await_shutdown();
  shutdown(true);
  return kExitOk;
}

int MainApplication::finish_start(bool running, int status) {
  // Hands the status back so that the exits of the start can record their result and return in one
  // statement. The notification wakes await_started().
  std::lock_guard lock(state_mutex_);
  start_result_ = running;
  state_changed_.notify_all();
  return status;
}

RelayConfiguration MainApplication::read_configuration_or_throw() {
  const std::filesystem::path config_dir =
      options_.blank_config_dir ? std::filesystem::current_path() : options_.start.config_dir;
  RelaySettings settings = RelaySettings::load(config_dir, options_.start.settings);
  try {
    // The shell's own keys are read first and apart from the rest: the desktop and logging are set
    // up from them before any service exists.
    shell_ = ShellSettings::from_settings(settings.values());
  } catch (const AppConfigError& e) {
    throw RelaySettingsError(settings.describe_error(e.what()));
  }
  // Applied after the settings, so the pause given in the options wins over the one in the file.
  if (options_.shutdown_pause) shell_.shutdown_pause = *options_.shutdown_pause;
  return read_configuration(config_dir, options_.start.database_dir, std::move(settings));
}

void MainApplication::configure_logging(const RelayConfiguration& configuration) {
  namespace fs = std::filesystem;
  runtime::LoggingOptions logging;
  logging.root_level = shell_.log_level;
  logging.journal = shell_.log_format == "journal" ||
                    (shell_.log_format == "auto" && runtime::LoggingSetup::stderr_is_journal());
  runtime::LoggingSetup::configure(
      configuration.config_dir / "logging.properties",
      {{"relay.logs.dir", fs::absolute(options_.start.logs_dir).string()}}, logging);
  // Set only after configure() returned. It decides whether a start failure goes to the log or to
  // stderr, and whether stop_logging() has anything to stop.
  logging_configured_ = true;
  // After the configuration, which replaces the channel chain.
  log_buffer_ = new LogBuffer();
  // Attached before the first line below is logged, so the buffer handed to the web interface
  // covers the log from the start message on.
  log_buffer_->attach_to_root();
  timing::AppInfo info;
  log_.information("%s %s starting: configuration in %s, database in %s", info.get_name_text(),
                   info.get_version_text(), fs::absolute(configuration.config_dir).string(),
                   fs::absolute(configuration.database_dir).string());
  if (options_.blank_config_dir) {
    log_.information("No configuration directory given: using the working directory");
  }
}

bool MainApplication::is_another_instance_running(const RelayConfiguration& configuration) {
  instance_ = std::make_unique<SingleInstance>();
  // The second test finds the default file that the first start has just written: file_found() was
  // settled at load time and is still false then. Without any settings file the port is not tried,
  // and the lock file alone decides.
  if (configuration.settings.file_found() ||
      std::filesystem::exists(configuration.settings.file())) {
    // With port 0 the test stops before acquire_port(), leaving only the lock file.
    if (shell_.instance_port != 0 && !instance_->acquire_port(shell_.instance_port)) {
      log_.information("Port %hu of %s is taken", shell_.instance_port,
                       configuration.settings.file().string());
      return true;
    }
  }
  const auto lock_file = configuration.database_dir / SingleInstance::kLockFileName;
  // Tried even when the port was free, because a running copy gives its port back once its
  // services are made. The lock sits in the database directory, so copies with separate databases
  // do not block each other here. When this fails, shutdown() returns the port taken above.
  if (!instance_->acquire_lock(lock_file)) {
    log_.information("Lock file %s is held by another process", lock_file.string());
    return true;
  }
  return false;
}

void MainApplication::status(const std::string& line) {
  // Makes every status line a point where the start can be cut short. Work between two such calls
  // is not interrupted, so a long new step should begin with a status() call of its own.
  if (shutdown_requested()) throw StartAborted{};
  desktop_->set_splash_status(line);
}

void MainApplication::started(std::string name, std::function<void()> stop) {
  log_.debug("Started: %s", name);
  std::lock_guard lock(state_mutex_);
  // The order of these calls is the stop order reversed. Register a service after the ones it
  // depends on, and right after its start, so that a later failure still stops it.
  started_.push_back({std::move(name), std::move(stop)});
}

void MainApplication::create_services(const RelayConfiguration& configuration) {
  status("Making the services");
  auto info = container_->get<timing::AppInfo>(R::kAppInfo);
  log_.information("Version %s", info->get_version_text());
  subscriptions_.push_back(
      app_bus_->subscribe<timing::AppControlEvent>([this](const timing::AppControlEvent& event) {
        // On a bus thread: only ask; the main thread stops the buses.
        if (event.kind() == timing::AppControlKind::kExit) request_shutdown();
      }));
  // The version check waits for the service; it must not hold up the start.
  std::function<void()> check_version = [] {};
  // When the check is switched off, the empty function above stays in place, so the code below can
  // call it without a test.
  if (configuration.cloud.version_check) {
    auto version = container_->get<cloud::CloudVersionClient>(R::kVersionClient);
    auto bus = app_bus_;
    // Captures what it needs by value and not `this`, so the task can run on another thread
    // without touching the application object. The token lets shutdown() end the check's waiting
    // early.
    check_version = [version, info, bus, stop = shutdown_stop_.get_token()] {
      version->check_for_update(*info, stop);
      bus->publish(timing::AppControlEvent(timing::AppControlKind::kVersionChecked));
    };
  }
  {
    // Never on the start's thread: the service may be slow or away. The keeper logs in again
    // whenever the login cannot be used; with an account configured, the version is asked for
    // with the first usable login.
    auto keeper = container_->get<cloud::CloudLoginKeeper>(R::kLoginKeeper);
    auto worker = container_->get<cloud::CloudUploadWorker>(R::kUploadWorker);
    auto checked = std::make_shared<std::atomic<bool>>(false);
    // Without a configured account, or with a login that already works, there is nothing to wait
    // for and the check is scheduled at once. The flag is set before the keeper starts, so the
    // keeper's callback cannot run it a second time.
    if (configuration.cloud.login_user.empty() || !keeper->problem()) {
      checked->store(true);
      scheduler_->schedule(check_version, runtime::Millis(0));
    }
    // The worker is held weakly, so this callback does not prolong its life: after the container
    // has let go of it, lock() gives null and the wake is skipped.
    keeper->start(scheduler_, [weak = std::weak_ptr(worker), check_version, checked] {
      if (auto w = weak.lock()) w->wake();  // uploads that waited for the login go now
      // exchange() returns the old value, so just the first usable login sees false and runs the
      // check; later logins only wake the worker.
      if (!checked->exchange(true)) check_version();
    });
  }
  auto link_service = container_->get<timing::LinkCommandService>(R::kLinkCommandService);
  auto store = container_->get<cloud::TimingStoreService>(R::kTimingStore);
  auto queue = container_->get<cloud::CloudQueueService>(R::kQueueService);
  auto monitor = container_->get<ops::RelayStatusMonitor>(R::kStatusMonitor);
  // A reference into an object the container owns. The console and the web server get this and
  // other bare pointers, which is why shutdown() destroys both before it closes the container.
  auto& data_source = container_->get<DatabaseServer>(R::kDatabaseServer)->data_source();
  const auto& values = configuration.settings.values();
  if (configuration.app.console_enabled) {
    status("Making the operator console");
    ops::ConsoleContext context;
    context.link_manager = &link_service->get_link_manager();
    context.status = monitor.get();
    context.store = store.get();
    context.queue = queue.get();
    context.data_source = &data_source;
    context.app_info = info.get();
    console_ = std::make_unique<ops::SshConsoleService>(
        configuration.ssh,
        ops::SshConsoleService::load_credentials(values, configuration.config_dir), context);
    // The console's exit word arrives here on a handler of the console's bus: only ask.
    subscriptions_.push_back(console_->get_event_bus().subscribe<timing::AppControlEvent>(
        [this](const timing::AppControlEvent& event) {
          if (event.kind() == timing::AppControlKind::kExit) request_shutdown();
        }));
  }
  // The port is held only while the services are made; the lock file stays held.
  instance_->release_port();
  if (configuration.app.web_enabled) {
    status("Making the web interface");
    ops::WebServerParts parts;
    parts.credentials = ops::WebSecurityConfig::load_credentials(values, configuration.config_dir);
    try {
      // Built just to validate the credentials and dropped again. Doing it here lets the error
      // name the users setting, so that describe_start_failure() treats it as a configuration
      // error.
      ops::WebSecurityConfig check(parts.credentials);
    } catch (const std::invalid_argument& e) {
      throw AppConfigError(std::string("setting ") + ops::WebServerSettings::kUsers + ": " +
                           e.what());
    }
    parts.status = monitor.get();
    parts.log_buffer = log_buffer_;
    parts.data_source = &data_source;
    parts.store = store.get();
    parts.queue = queue.get();
    parts.link_commands = std::make_shared<ops::WebServiceLinkCommands>(*link_service, store.get());
    web_ = std::make_unique<ops::WebServerLauncher>(configuration.web, std::move(parts));
  }
  // The web server runs, or the address is empty and nothing is launched.
  ops::WebServerLauncher* web = web_.get();
  // The address is asked for through a function because the web server is not started yet. The
  // captured pointer is null with the web interface disabled; otherwise it refers to web_, so
  // browser_ has to be destroyed first.
  browser_ = std::make_unique<BrowserLauncher>(
      configuration.browser,
      [web] { return web && web->running() ? web->address() : std::string(); }, desktop_.get());
  tray_status_ = std::make_unique<TrayStatusTask>(
      *container_->get<cloud::CloudStatusClient>(R::kStatusClient),
      *container_->get<cloud::CloudCredentialHolder>(R::kCredentialHolder), configuration.tray);
  tray_status_->show_links_from(monitor.get());
  auto keeper = container_->get<cloud::CloudLoginKeeper>(R::kLoginKeeper);
  tray_status_->show_login_from([keeper] { return keeper->problem(); });
  // Keeps references and bare pointers to the desktop, browser, tray status and scheduler, so it
  // must be the first of them to go.
  tray_ = std::make_unique<TrayIconController>(*desktop_, *app_bus_, browser_.get(),
                                               tray_status_.get(), scheduler_.get());
  // The operator's login from the tray goes through the keeper like the configured account's.
  TrayLogin login;
  login.log_in = [keeper](const std::string& user, const std::string& password) {
    keeper->log_in(user, password);
  };
  login.problem = [keeper] { return keeper->problem(); };
  login.user = [credentials = container_->get<cloud::CloudCredentialHolder>(R::kCredentialHolder),
                configured = configuration.cloud.login_user] {
    // The name of the login in use comes first; the configured one stands in while there is no
    // login or it carries no name.
    const auto current = credentials->current();
    return current && !current->user_name.empty() ? current->user_name : configured;
  };
  tray_->offer_login(std::move(login));
  // Fetched last, and kept so that shutdown() can stop the database explicitly. If an earlier step
  // throws, the pointer stays null and the database is left to the container's close.
  database_server_ = container_->get<DatabaseServer>(R::kDatabaseServer);
}

// Brings up the uploads first, then the operator interfaces, and the timing link after them, so
// that what handles its data is in place before any arrives. Shutdown walks the same list
// backwards.
void MainApplication::start_services(const RelayConfiguration& configuration) {
  // The database was opened and migrated when the container started.
  status("Database ready");

  status("Starting the cloud uploads");
  auto reachability = container_->get<cloud::CloudReachability>(R::kReachability);
  reachability->start();
  started("cloud reachability", [reachability] { reachability->stop(); });
  auto holder = container_->get<cloud::CloudSocketHolder>(R::kSocketHolder);
  // Nothing is started here; the entry makes sure that the channel is stopped, after the worker
  // and before the reachability check.
  started("cloud channel", [holder] { holder->stop(); });
  // The link command service starts the upload worker; stopped here too should it not.
  auto worker = container_->get<cloud::CloudUploadWorker>(R::kUploadWorker);
  started("upload worker", [worker] { worker->stop(); });

  if (console_) {
    status("Starting the SSH console");
    try {
      console_->start();
    } catch (const std::exception& e) {
      // Called within the catch block, as the helper's bare throw requires.
      rethrow_as_listen_error(e.what(), ops::SshConsoleSettings::kPort, configuration.ssh.port,
                              ops::SshConsoleSettings::kBindAddress,
                              configuration.ssh.bind_address);
    }
    started("ssh console", [this] {
      // The sink calls the console through a bare pointer, so it is removed before the console
      // stops.
      runtime::LoggingSetup::set_console_sink({});
      console_->stop();
    });
    log_.information("SSH console on %s port %hu", configuration.ssh.bind_address,
                     console_->port());
    // The local prompt needs a terminal on standard input. Under a service manager or in headless
    // mode the SSH console is the only one.
    if (!options_.headless && !shell_.headless && ::isatty(STDIN_FILENO)) {
      console_->start_local_console();
      // Log lines on the same terminal go above the prompt instead of through it.
      if (::isatty(STDERR_FILENO)) {
        runtime::LoggingSetup::set_console_sink(
            [console = console_.get()](const std::string& line) {
              // The result goes back to the logging code, telling it whether the console took the
              // line.
              return console->post_to_local_console(line);
            });
      }
    }
  }
  if (web_) {
    status("Starting the web interface");
    try {
      web_->start();
    } catch (const std::exception& e) {
      rethrow_as_listen_error(e.what(), ops::WebServerSettings::kPort, configuration.web.port,
                              ops::WebServerSettings::kBindAddress, configuration.web.bind_address);
    }
    started("web server", [this] { web_->stop(); });
    log_.information("Web interface at %s", web_->address());
  }

  status("Starting the timing link");
  auto store = container_->get<cloud::LinkDataStore>(R::kLinkDataStore);
  // Registered before the link command service, so it stops after it: the link can still hand over
  // data while it is being stopped.
  started("link data store", [store] { store->stop(); });
  auto link_service = container_->get<timing::LinkCommandService>(R::kLinkCommandService);
  // A missing device is no reason to fail: the link service starts all the same, so the relay can
  // be operated without one.
  if (configuration.link.address.empty()) {
    log_.warning("No timing device configured (%s): the relay waits for one",
                 std::string(LinkSideSettings::kAddress));
  } else if (configuration.link.address.find(':') == std::string::npos) {
    log_.warning("%s %s has no port: using %d", std::string(LinkSideSettings::kAddress),
                 configuration.link.address, static_cast<int>(LinkSideSettings::kDefaultPort));
  }
  link_service->start();
  started("link command service", [link_service] { link_service->stop(); });
  {
    // Set once the link has started, so an earlier failure leaves nothing to drain. The lock is
    // needed because shutdown() takes the function out under the same mutex.
    std::lock_guard lock(state_mutex_);
    drain_link_ = [link_service] { link_service->drain(); };
  }

  tray_->show(web_ && web_->running());
  started("tray", [this] {
    // The tray uses the status task, so it stops first.
    tray_->stop();
    tray_status_->stop();
  });

  status("Opening the browser");
  browser_->launch_at_start();
  started("browser launcher", [this] { browser_->stop(); });

  // The last point at which a request aborts the start. One that comes later is still seen,
  // because await_shutdown() tests the flag before it sleeps.
  status("Started");
  desktop_->close_splash();
}

void MainApplication::request_shutdown() {
  // Takes state_mutex_ and not shutdown_mutex_, so it does not have to wait while a start is under
  // way. It stops nothing itself, which makes it usable from bus handlers and the signal callback;
  // repeated calls change nothing.
  std::lock_guard lock(state_mutex_);
  shutdown_requested_ = true;
  state_changed_.notify_all();
}

bool MainApplication::shutdown_requested() const {
  std::lock_guard lock(state_mutex_);
  return shutdown_requested_;
}

void MainApplication::await_shutdown() {
  std::unique_lock lock(state_mutex_);
  // The predicate is tested before waiting and after each wake-up, so neither an early request nor
  // a spurious wake-up causes trouble.
  state_changed_.wait(lock, [&] { return shutdown_requested_; });
}

bool MainApplication::await_started(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_mutex_);
  state_changed_.wait_for(lock, timeout, [&] { return start_result_.has_value(); });
  // False means either that the start failed or that the time ran out; the two cannot be told
  // apart here.
  return start_result_.value_or(false);
}

std::vector<std::string> MainApplication::started_services() const {
  std::lock_guard lock(state_mutex_);
  std::vector<std::string> names;
  // shutdown() copies the list and does not empty it, so the names stay available after the
  // services have stopped.
  for (const auto& service : started_) names.push_back(service.name);
  return names;
}

std::vector<std::string> MainApplication::stopped_services() const {
  std::lock_guard lock(state_mutex_);
  return stopped_;
}

void MainApplication::note_stopped(const std::string& name) {
  log_.debug("Stopped: %s", name);
  std::lock_guard lock(state_mutex_);
  stopped_.push_back(name);
}

void MainApplication::shutdown(bool notify) {
  // Work that waits for the network (the version check's pauses) ends now, not after its waits.
  shutdown_stop_.request_stop();
  // Waits for a start in progress, or for another shutdown, to finish. A second caller therefore
  // returns only after the first one has stopped everything.
  std::lock_guard guard(shutdown_mutex_);
  if (shut_down_) return;
  shut_down_ = true;
  {
    std::lock_guard lock(state_mutex_);
    // Also wakes the main thread when shutdown() is called directly, without request_shutdown()
    // before it.
    shutdown_requested_ = true;
    state_changed_.notify_all();
  }
  // One service that fails to stop must not keep the rest running, so the error is logged and the
  // sequence goes on. The name is recorded in either case: it means that the stop was tried.
  auto attempt = [&](const std::string& name, const std::function<void()>& stop) {
    try {
      stop();
    } catch (const std::exception& e) {
      log_.error("Stopping %s failed: %s", name, std::string(e.what()));
    }
    note_stopped(name);
  };

  // 1. The link first: it stops reading and is not opened again, and what it received is stored
  //    and acknowledged before anything it needs stops.
  std::function<void()> drain_link;
  {
    std::lock_guard lock(state_mutex_);
    // Taken out under the lock but called without it, since draining can take time and other
    // threads need the flags and lists meanwhile.
    drain_link = std::move(drain_link_);
  }
  if (drain_link) {
    try {
      drain_link();
    } catch (const std::exception& e) {
      log_.error("Draining the timing link failed: %s", std::string(e.what()));
    }
  }
  // 2. Leave the bus, tell its subscribers, give them time to react.
  subscriptions_.clear();
  // There is no bus when the container failed to start, so both the notice and the pause are
  // skipped.
  if (app_bus_) {
    if (notify) app_bus_->publish(timing::AppControlEvent(timing::AppControlKind::kShutdown));
    // The pause does not depend on `notify`; a failed start sets it to 0 and goes straight on.
    if (shell_.shutdown_pause.count() > 0) std::this_thread::sleep_for(shell_.shutdown_pause);
  }
  // 3. What was started, newest first.
  std::vector<StartedService> started;
  {
    std::lock_guard lock(state_mutex_);
    started = started_;
  }
  // After a full start, this stops the browser launcher, the tray, the link command service and
  // the link data store, then the web server and console, and the cloud parts last.
  for (auto it = started.rbegin(); it != started.rend(); ++it) attempt(it->name, it->stop);
  // 4. The shared machinery the services used, then the database under all of it.
  if (scheduler_) attempt("scheduler", [&] { scheduler_->shutdown(); });
  if (container_) {
    for (const char* name :
         {EventBusConfig::kApplicationBus, EventBusConfig::kCloudBus, EventBusConfig::kStatusBus}) {
      // Each bus gets its own attempt, so a failure in one does not leave the others running.
      attempt(name, [&] { container_->get<runtime::EventBus>(name)->shutdown(); });
    }
    if (container_->contains(R::kHttpClientFactory)) {
      attempt("http clients", [&] {
        container_->get<cloud::HttpClientFactory>(R::kHttpClientFactory)->close_all();
      });
    }
  }
  if (database_server_) attempt("database", [&] { database_server_->stop(); });
  // 4. Only now are the objects destroyed, the shell's own first: they borrow the container's.
  tray_.reset();
  // From here each object goes before the ones it points to: the tray used the status task and the
  // browser launcher, which in turn asks the web server for its address.
  tray_status_.reset();
  browser_.reset();
  web_.reset();
  console_.reset();
  app_bus_.reset();
  scheduler_.reset();
  database_server_.reset();
  if (container_) {
    try {
      // Every object that borrowed from the container is gone by now, and so are the shared
      // pointers this class kept.
      container_->close();
    } catch (const std::exception& e) {
      log_.error("Closing the container failed: %s", std::string(e.what()));
    }
    container_.reset();
  }
  // Stopped after the tray, which held a reference to it.
  if (desktop_) desktop_->stop();
  if (instance_) instance_->release_port();
  if (logging_configured_) log_.information("PacenetRelay stopped");
  // Reached once, because shut_down_ turns later calls away. It comes last, so whoever waits on
  // the latch finds everything stopped except logging and the lock file.
  shutdown_latch_.count_down();
}

void MainApplication::stop_logging() {
  // Taken off the root logger before the channels are shut down. The flag is then cleared, so a
  // second call does not stop logging twice.
  if (log_buffer_) log_buffer_->detach_from_root();
  if (logging_configured_) {
    runtime::LoggingSetup::stop();
    logging_configured_ = false;
  }
}

}  // namespace pacenet::app
