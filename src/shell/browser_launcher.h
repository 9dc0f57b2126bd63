#pragma once
// BrowserLauncher: opens the local web interface for the operator, at the end of start-up and
// from the tray menu. It runs the program the installation names (browser.program) when that
// file exists, else the desktop's opener (xdg-open) on the web address; when there is no opener,
// the desktop shows the address so that the operator can open it by hand.
//
// It never waits for what it starts: the child is spawned (posix_spawn) and reaped later on the
// launcher's own thread, which also tells the desktop when the opener failed. A configured
// program that is still running is not started a second time. Nothing is launched while the web
// server is not running (the web address is empty).
//
// Children get the relay's environment, /dev/null as input, no other inherited descriptor, the
// default signal mask and dispositions (the relay blocks its shutdown signals for its own signal
// thread) and a process group of their own (a Ctrl-C meant for the relay spares the browser).
// stop() ends nothing the launcher started: a browser belongs to the operator.
//
// Thread-safety: every method may be called from any thread.

#include <sys/types.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/setting_doc.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::app {

class Desktop;

struct BrowserLauncherSettings {
  static constexpr const char* kProgram = "browser.program";
  static constexpr const char* kOpenAtStart = "browser.open.at.start";
  static constexpr const char* kOpener = "browser.opener";

  // A program to run instead of the default browser, with the web address as its argument;
  // empty: none.
  std::string program;
  // Whether the start-up opens the web interface.
  bool open_at_start = true;
  // What opens an address in the desktop's default browser; a name is looked up on PATH.
  std::string opener = "xdg-open";

  // Throws AppConfigError naming the key for a value that is not of its kind.
  static BrowserLauncherSettings from_settings(const std::map<std::string, std::string>& settings);
  static SettingDocs documented_keys();
};

class BrowserLauncher {
 public:
  enum class Outcome {
    kStarted,         // the configured program was started
    kAlreadyRunning,  // the configured program still runs; nothing started
    kOpened,          // the opener was started on the web address
    kNoBrowser,       // no opener: the desktop was asked to show the address
    kNoWebInterface,  // the web server is not running; nothing started
    kNotAtStart,      // launch_at_start(): not wanted (see there)
    kFailed,          // the program could not be started; the desktop shows why
  };

  struct Options {
    // The PATH on which the opener is looked up; unset: the relay's PATH.
    std::optional<std::string> path;
    // How often the launcher looks for ended children while some run.
    runtime::Millis reap_interval{200};
    runtime::Clock* clock = &runtime::SystemClock::instance();
    // Told of each child that ended, with its wait status, on the launcher's thread.
    std::function<void(pid_t, int)> on_child_exit;
  };

  // The current web address ("http://127.0.0.1:8080/"), empty while the web server is not
  // running. Called on the calling thread of launch().
  using WebAddress = std::function<std::string()>;

  // `desktop` (may be null: nothing is shown) and `options.clock` must outlive the launcher.
  // Starts the reaper thread.
  BrowserLauncher(BrowserLauncherSettings settings, WebAddress web_address, Desktop* desktop,
                  Options options);
  BrowserLauncher(BrowserLauncherSettings settings, WebAddress web_address, Desktop* desktop);
  // stop().
  ~BrowserLauncher();
  BrowserLauncher(const BrowserLauncher&) = delete;
  BrowserLauncher& operator=(const BrowserLauncher&) = delete;

  // Opens the web interface as described above. Returns at once. After stop(): kFailed.
  Outcome launch();
  // The start-up's launch: kNotAtStart when open_at_start is off, or when no program is
  // configured and the desktop is not graphical (a daemon has nobody to show a browser to, and
  // an opener there might start a text browser on the relay's terminal); else launch().
  Outcome launch_at_start();

  // Ends the reaper thread; children still running are left to run. Idempotent.
  void stop();

  const BrowserLauncherSettings& settings() const { return settings_; }

 private:
  struct Child {
    bool configured_program;
    std::string address;
  };

  Outcome spawn(const std::string& file, const std::string& address, bool configured_program);
  void reap_loop(std::stop_token stop);
  void reap_ended();
  // Tells the desktop, which may show a dialog for it.
  void notify(const std::string& title, const std::string& text);

  const BrowserLauncherSettings settings_;
  const WebAddress web_address_;
  Desktop* const desktop_;
  const Options options_;
  const std::string path_;
  Poco::Logger& log_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<pid_t, Child> children_;  // guarded by mutex_
  pid_t program_pid_ = -1;           // guarded by mutex_; the configured program while it runs
  bool stopped_ = false;             // guarded by mutex_
  std::mutex stop_mutex_;
  std::jthread reaper_;
};

}  // namespace pacenet::app
