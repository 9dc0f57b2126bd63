#pragma once
// SshConsoleService: the operator console over SSH (libssh's server), plus the local console on
// the process's terminal when asked for. It listens on the settings' address and port with a
// host key kept in a file, serves each connection with an SshShell (password login against the
// operator credentials, an OperatorConsole per session on a pseudo-terminal), serves at most
// max_sessions connections at once (more are closed at once) and forgets each shell when its
// connection ends.
//
// Every console of the service publishes timing::AppControlEvent(kExit) on the service's own
// event bus when an operator types the exit word; the application shell subscribes to
// get_event_bus() and stops the relay. The end of one console session ends only that session.
//
// Thread-safety: start(), stop(), port(), session_count() and start_local_console() may be called
// from any thread, stop() also from a handler of the service's bus (it only joins the session
// threads, which never wait for that bus); stop() ends every session, joins every thread and is
// safe to call more than once. The destructor calls stop() and shuts the bus down, so it must not
// run on a thread of that bus.

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "operator/console_context.h"
#include "operator/login_throttle.h"
#include "operator/operator_credentials.h"
#include "operator/ssh_console_settings.h"
#include "operator/ssh_host_key.h"
#include "runtime/event_bus.h"

namespace Poco {
class Logger;
}

namespace pacenet::ops {

class OperatorConsole;
class SshShell;

class SshConsoleService {
 public:
  // `context` is shared by every console; its control bus is replaced by the service's own.
  SshConsoleService(SshConsoleSettings settings, OperatorCredentials credentials,
                    ConsoleContext context);
  ~SshConsoleService();
  SshConsoleService(const SshConsoleService&) = delete;
  SshConsoleService& operator=(const SshConsoleService&) = delete;

  // A service with the settings and the operators of `settings` (relay.properties and the
  // command line); see SshConsoleSettings::from_settings and load_credentials. Throws
  // app::AppConfigError naming a bad key, std::runtime_error naming an unusable password file.
  static std::unique_ptr<SshConsoleService> create(
      const std::map<std::string, std::string>& settings, const std::filesystem::path& config_dir,
      ConsoleContext context);

  // The SSH console's operators: the users of ssh.users, or else the user "operator" with a
  // password generated into the configuration directory (see OperatorCredentials).
  static OperatorCredentials load_credentials(const std::map<std::string, std::string>& settings,
                                              const std::filesystem::path& config_dir);

  // Makes the host key when missing, binds and starts accepting. Throws SshConsoleException
  // naming the cause (port in use, key file not writable); nothing runs then. A second start
  // while running does nothing.
  void start();
  // Ends every SSH session and the local console, closes the port and joins every thread.
  void stop();

  // Runs an OperatorConsole on `input_fd`/`output_fd` (the process's terminal by default) until
  // its end or stop(); the descriptors must stay open until then. Does nothing while one runs.
  void start_local_console(int input_fd = 0, int output_fd = 1);
  // Prints `line` above the local console's prompt; false when no local console runs. Takes no
  // lock that a logging call is made under, so a log channel may call it.
  bool post_to_local_console(const std::string& line);

  // The port bound (the settings' port, or the one chosen for port 0); 0 before start().
  std::uint16_t port() const;
  // Connections kept now: served, or ended and not yet forgotten (which follows at once).
  std::size_t session_count() const;
  // Waits until session_count() is `count`; false when `timeout` passed first.
  bool await_session_count(std::size_t count, std::chrono::milliseconds timeout) const;
  runtime::EventBus& get_event_bus() { return bus_; }
  const OperatorCredentials& credentials() const { return credentials_; }

 private:
  void accept_loop(std::stop_token stop) noexcept;
  void accept_one();
  void reap_finished();
  void wake();
  // Stops the oldest connection that has not logged in yet; false when every one has.
  bool make_room();

  Poco::Logger& logger_;
  const SshConsoleSettings settings_;
  const OperatorCredentials credentials_;
  LoginThrottle throttle_;  // failed logins over all connections
  runtime::EventBus bus_;   // before the consoles, which publish on it
  ConsoleContext context_;
  int wake_fd_ = -1;  // eventfd: stop, or a shell has finished

  mutable std::mutex mutex_;
  mutable std::condition_variable_any sessions_changed_;  // shells_ changed
  ssh_bind bind_ = nullptr;                               // guarded by mutex_ for start/stop
  std::uint16_t port_ = 0;                                // guarded by mutex_
  std::list<std::unique_ptr<SshShell>> shells_;           // guarded by mutex_
  mutable std::mutex local_mutex_;                        // set under mutex_ and local_mutex_
  std::unique_ptr<OperatorConsole> local_console_;        // guarded by either to read
  std::jthread acceptor_;                                 // last: it uses everything above
};

}  // namespace pacenet::ops
