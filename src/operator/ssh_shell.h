#pragma once
// SshShell: one SSH connection of the console, from key exchange to close, on a thread of its
// own. It accepts password authentication only (user and password must both match the operator
// credentials exactly; the comparison runs in constant time) and drops the connection after
// max_auth_attempts failures or when the login takes longer than login_timeout. The first
// session channel may ask for a pseudo-terminal and a shell; the shell is an OperatorConsole on
// the slave side of a pseudo-terminal pair (on its own thread), while this thread bridges the
// channel and the master side. Commands (exec) and subsystems are refused.
//
// The connection ends when the console ends (end of input, the exit word), when the client
// closes, after idle_timeout without input from the client, or on stop(); every end closes the
// channel, the console and the pseudo-terminal and ends both threads.
//
// Thread-safety: start(), stop(), finished() and the destructor may be called from any thread
// but the shell's own; the destructor stops and joins.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "operator/console_context.h"
#include "operator/ssh_console_settings.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}

namespace pacenet::ops {

class LoginThrottle;

class OperatorConsole;
class OperatorCredentials;

class SshShell {
 public:
  // Takes `session` (accepted, before the key exchange) and frees it. `on_finished` runs on the
  // shell's thread as its last step (the service wakes its reaper with it). The settings,
  // credentials and the context's objects must outlive the shell.
  // `throttle` (may be null) is shared by every shell of the service.
  SshShell(ssh_session session, std::string peer, const SshConsoleSettings& settings,
           const OperatorCredentials& credentials, LoginThrottle* throttle, ConsoleContext context,
           std::function<void()> on_finished);
  ~SshShell();
  SshShell(const SshShell&) = delete;
  SshShell& operator=(const SshShell&) = delete;

  void start();
  // Ends the connection soon, also one blocked in its key exchange.
  void stop();
  bool finished() const { return finished_.load(); }
  // Whether its user has logged in (else it is still in key exchange or login).
  bool logged_in() const { return authenticated_.load(); }
  // Whether stop() has been called.
  bool stopping() const { return thread_.get_stop_token().stop_requested(); }
  const std::string& peer() const { return peer_; }

 private:
  void run(std::stop_token stop) noexcept;
  void serve(std::stop_token stop);
  void start_console();
  // Moves what the console wrote from the pseudo-terminal to the channel, within its window.
  void pump_output();
  // Hands the console what the client typed before its terminal was ready.
  void pump_input();
  void close_console();
  // Says `farewell` (if any), sends exit status 0 and closes the channel, then waits a moment
  // for the client's own close, so that it sees a clean end rather than a dropped connection.
  void close_channel(const char* farewell, ssh_event event);

  static int on_auth_password(ssh_session, const char* user, const char* password, void* self);
  static ssh_channel on_channel_open(ssh_session, void* self);
  static int on_pty_request(ssh_session, ssh_channel, const char* term, int width, int height, int,
                            int, void* self);
  static int on_shell_request(ssh_session, ssh_channel, void* self);
  static int on_exec_request(ssh_session, ssh_channel, const char*, void*);
  static int on_subsystem_request(ssh_session, ssh_channel, const char*, void*);
  static int on_window_change(ssh_session, ssh_channel, int width, int height, int, int,
                              void* self);
  static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self);
  static void on_eof(ssh_session, ssh_channel, void* self);
  static void on_close(ssh_session, ssh_channel, void* self);

  Poco::Logger& logger_;
  ssh_session session_;
  const int socket_fd_;  // the session's socket, shut down by stop()
  const std::string peer_;
  const std::string peer_host_;  // the peer without its port, as logins are counted
  LoginThrottle* const throttle_;
  const SshConsoleSettings& settings_;
  const OperatorCredentials& credentials_;
  const ConsoleContext context_;
  const std::function<void()> on_finished_;
  runtime::Clock& clock_;

  // Used by the shell's thread only (the libssh callbacks run on it).
  ssh_server_callbacks_struct server_callbacks_{};
  ssh_channel_callbacks_struct channel_callbacks_{};
  ssh_channel channel_ = nullptr;
  std::atomic<bool> authenticated_{false};  // written by the shell's thread only
  int failed_attempts_ = 0;
  std::string user_;
  std::string terminal_type_;
  int columns_ = 80;
  int rows_ = 24;
  bool shell_requested_ = false;
  bool client_eof_ = false;
  bool client_closed_ = false;
  std::string pending_input_;  // read from the channel, not yet taken by the terminal
  runtime::SteadyTime last_input_{};
  int master_fd_ = -1;
  int slave_fd_ = -1;
  std::unique_ptr<OperatorConsole> console_;

  std::mutex stop_mutex_;
  bool socket_open_ = true;  // guarded by stop_mutex_; false once the socket may be closed
  std::atomic<bool> finished_{false};
  std::jthread thread_;  // last: it uses everything above
};

}  // namespace pacenet::ops
