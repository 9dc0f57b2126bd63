#include "shell/browser_launcher.h"

#include <Poco/Logger.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "core/app_config.h"
#include "runtime/logging.h"
#include "shell/desktop.h"
#include "shell/relay_settings.h"

extern char** environ;

namespace pacenet::app {

namespace {

constexpr const char* kTitle = "PacenetRelay";

// The file that `name` names: itself when it holds a slash, else the first executable of that
// name on `path`. Empty when there is none.
std::string find_executable(const std::string& name, const std::string& path) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) {
      const std::string candidate = path.substr(start, end - start) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// posix_spawn's attributes and file actions, released however the spawn ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
      sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Listening sockets and database files of the relay stay with the relay.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

BrowserLauncherSettings BrowserLauncherSettings::from_settings(
    const std::map<std::string, std::string>& settings) {
  BrowserLauncherSettings result;
  auto text = [](const std::string&, const std::string& value) { return value; };
  setting_value::read_into(settings, kProgram, result.program, text);
  setting_value::read_into(settings, kOpenAtStart, result.open_at_start, setting_value::read_bool);
  setting_value::read_into(settings, kOpener, result.opener, text);
  if (result.opener.empty()) {
    throw AppConfigError(std::string("setting ") + kOpener + ": must name a program");
  }
  return result;
}

SettingDocs BrowserLauncherSettings::documented_keys() {
  const BrowserLauncherSettings defaults;
  return {
      {kProgram, defaults.program,
       "program to open the web interface with (given the address); empty or missing file: the "
       "default browser"},
      {kOpenAtStart, defaults.open_at_start ? "true" : "false",
       "open the web interface when the relay has started (on a desktop, or with a program)"},
      {kOpener, defaults.opener, "what opens an address in the desktop's default browser"},
  };
}

BrowserLauncher::BrowserLauncher(BrowserLauncherSettings settings, WebAddress web_address,
                                 Desktop* desktop, Options options)
    : settings_(std::move(settings)),
      web_address_(std::move(web_address)),
      desktop_(desktop),
      options_(std::move(options)),
      path_(options_.path
                ? *options_.path
                : (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin")),
      log_(runtime::get_logger("app.browser")) {
  reaper_ = std::jthread([this](std::stop_token stop) { reap_loop(stop); });
}

BrowserLauncher::BrowserLauncher(BrowserLauncherSettings settings, WebAddress web_address,
                                 Desktop* desktop)
    : BrowserLauncher(std::move(settings), std::move(web_address), desktop, Options{}) {}

BrowserLauncher::~BrowserLauncher() { stop(); }

BrowserLauncher::Outcome BrowserLauncher::launch_at_start() {
  if (!settings_.open_at_start) {
    log_.debug("Not opening the web interface at start (browser.open.at.start is false)");
    return Outcome::kNotAtStart;
  }
  const bool graphical = desktop_ != nullptr && desktop_->graphical();
  if (!graphical && settings_.program.empty()) {
    log_.debug("No desktop to open the web interface on");
    return Outcome::kNotAtStart;
  }
  return launch();
}

BrowserLauncher::Outcome BrowserLauncher::launch() {
  const std::string address = web_address_ ? web_address_() : std::string();
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return Outcome::kFailed;
    if (program_pid_ > 0) {
      log_.information("The browser program runs already (process " + std::to_string(program_pid_) +
                       ")");
      return Outcome::kAlreadyRunning;
    }
  }
  if (address.empty()) {
    log_.information("The web interface is not running: no browser opened");
    return Outcome::kNoWebInterface;
  }
  if (!settings_.program.empty()) {
    if (std::filesystem::exists(settings_.program)) return spawn(settings_.program, address, true);
    log_.warning("The browser program " + settings_.program +
                 " does not exist: opening the default browser");
  }
  const std::string opener = find_executable(settings_.opener, path_);
  if (opener.empty()) {
    log_.warning("No " + settings_.opener + " to open " + address + " with");
    notify(kTitle, "Open " + address + " in a web browser to reach the relay.");
    return Outcome::kNoBrowser;
  }
  return spawn(opener, address, false);
}

BrowserLauncher::Outcome BrowserLauncher::spawn(const std::string& file, const std::string& address,
                                                bool configured_program) {
  std::string word0 = file, word1 = address;
  char* argv[] = {word0.data(), word1.data(), nullptr};
  SpawnSetup setup;
  std::unique_lock lock(mutex_);
  if (stopped_) return Outcome::kFailed;
  // Two launches at once start one program.
  if (configured_program && program_pid_ > 0) return Outcome::kAlreadyRunning;
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, file.c_str(), setup.actions(), setup.attr(), argv, environ);
  if (error == 0) {
    children_.emplace(pid, Child{configured_program, address});
    if (configured_program) program_pid_ = pid;
    changed_.notify_all();
    lock.unlock();
    log_.information("Opening " + address + " with " + file + " (process " + std::to_string(pid) +
                     ")");
    return configured_program ? Outcome::kStarted : Outcome::kOpened;
  }
  lock.unlock();
  const std::string reason = std::strerror(error);
  log_.error("Could not start " + file + ": " + reason);
  notify("The web interface could not be opened",
         "Starting " + file + " failed: " + reason + ". Open " + address + " by hand.");
  return Outcome::kFailed;
}

void BrowserLauncher::reap_loop(std::stop_token stop) {
  try {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (children_.empty()) {
        // Nothing to reap until launch() starts something.
        options_.clock->wait_for(lock, changed_, stop, runtime::Millis{60'000},
                                 [&] { return !children_.empty(); });
      } else {
        options_.clock->wait_for(lock, changed_, stop, options_.reap_interval,
                                 [] { return false; });
      }
      lock.unlock();
      reap_ended();
      lock.lock();
    }
  } catch (const std::exception& e) {
    log_.error(std::string("The browser launcher's thread failed: ") + e.what());
  }
}

void BrowserLauncher::reap_ended() {
  std::vector<std::pair<pid_t, Child>> running;
  {
    std::lock_guard lock(mutex_);
    running.assign(children_.begin(), children_.end());
  }
  for (const auto& [pid, child] : running) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) continue;
    if (ended < 0) status = 0;  // reaped elsewhere; nothing more to learn
    {
      std::lock_guard lock(mutex_);
      children_.erase(pid);
      if (program_pid_ == pid) program_pid_ = -1;
    }
    const bool failed = ended > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (failed && !child.configured_program) {
      log_.warning(settings_.opener + " " + describe_status(status) + " for " + child.address);
      notify("The web interface could not be opened",
             "The default browser did not open (" + settings_.opener + " " +
                 describe_status(status) + "). Open " + child.address + " by hand.");
    } else {
      log_.debug("Process " + std::to_string(pid) + " " + describe_status(status));
    }
    if (options_.on_child_exit) options_.on_child_exit(pid, status);
  }
}

void BrowserLauncher::notify(const std::string& title, const std::string& text) {
  if (desktop_ == nullptr) return;
  try {
    desktop_->show_message(title, text);
  } catch (const std::exception& e) {
    log_.error(std::string("The desktop could not show a message: ") + e.what());
  }
}

void BrowserLauncher::stop() {
  std::lock_guard stopping(stop_mutex_);
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  if (reaper_.joinable()) {
    reaper_.request_stop();
    reaper_.join();
  }
  // Whatever ended by now is reaped; the rest is left to run.
  reap_ended();
}

}  // namespace pacenet::app
