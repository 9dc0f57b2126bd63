#include "operator/ssh_shell.h"

#include <Poco/Logger.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <libssh/server.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "operator/console_table.h"
#include "operator/log_text.h"
#include "operator/login_throttle.h"
#include "operator/operator_console.h"
#include "operator/operator_credentials.h"
#include "runtime/logging.h"
#include "runtime/thread_name.h"

namespace pacenet::ops {
namespace {

// How long one look at the connection waits; also the most a console answer waits to be sent.
constexpr int kPollMs = 20;
// How many looks close_channel() waits for the client's close at most (2 s).
constexpr int kCloseWaitPolls = 100;

SshShell* self_of(void* data) { return static_cast<SshShell*>(data); }

winsize window_of(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(std::clamp(columns, 1, 1'000));
  size.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 1'000));
  return size;
}

}  // namespace

SshShell::SshShell(ssh_session session, std::string peer, const SshConsoleSettings& settings,
                   const OperatorCredentials& credentials, LoginThrottle* throttle,
                   ConsoleContext context, std::function<void()> on_finished)
    : logger_(runtime::get_logger("ops.ssh")),
      session_(session),
      socket_fd_(ssh_get_fd(session)),
      peer_(std::move(peer)),
      peer_host_(peer_.substr(0, peer_.rfind(':'))),
      throttle_(throttle),
      settings_(settings),
      credentials_(credentials),
      context_(context),
      on_finished_(std::move(on_finished)),
      clock_(*settings.clock) {}

SshShell::~SshShell() {
  stop();
  if (thread_.joinable()) thread_.join();
  ssh_free(session_);
}

void SshShell::start() {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void SshShell::stop() {
  thread_.request_stop();
  std::lock_guard lock(stop_mutex_);
  // A key exchange or a blocking write ends when its socket does.
  if (socket_open_ && socket_fd_ >= 0) ::shutdown(socket_fd_, SHUT_RDWR);
}

void SshShell::run(std::stop_token stop) noexcept {
  runtime::set_current_thread_name("ssh-session");
  try {
    serve(stop);
  } catch (const std::exception& e) {
    logger_.error(fmt::format("SSH session of {} failed: {}", peer_, e.what()));
  } catch (...) {
    logger_.error(fmt::format("SSH session of {} failed", peer_));
  }
  try {
    close_console();
    if (channel_ != nullptr) {
      ssh_channel_free(channel_);
      channel_ = nullptr;
    }
    {
      std::lock_guard lock(stop_mutex_);
      socket_open_ = false;
    }
    ssh_disconnect(session_);
  } catch (...) {
    logger_.error(fmt::format("Closing the SSH session of {} failed", peer_));
  }
  logger_.information(fmt::format("SSH connection of {} closed", peer_));
  finished_.store(true);
  if (on_finished_) on_finished_();
}

void SshShell::serve(std::stop_token stop) {
  long timeout_seconds = static_cast<long>(std::max<std::int64_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(settings_.login_timeout).count()));
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout_seconds);

  server_callbacks_.userdata = this;
  server_callbacks_.auth_password_function = &SshShell::on_auth_password;
  server_callbacks_.channel_open_request_session_function = &SshShell::on_channel_open;
  ssh_callbacks_init(&server_callbacks_);
  ssh_set_server_callbacks(session_, &server_callbacks_);
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);

  if (ssh_handle_key_exchange(session_) != SSH_OK) {
    logger_.warning(fmt::format("SSH key exchange with {} failed: {}", peer_,
                                ConsoleTable::cell_text(ssh_get_error(session_), 200)));
    return;
  }
  std::unique_ptr<std::remove_pointer_t<ssh_event>, void (*)(ssh_event)> event(ssh_event_new(),
                                                                               &ssh_event_free);
  if (!event || ssh_event_add_session(event.get(), session_) != SSH_OK) {
    logger_.error(fmt::format("SSH session of {}: no event loop", peer_));
    return;
  }
  const runtime::SteadyTime login_deadline = clock_.deadline_after(settings_.login_timeout);
  last_input_ = clock_.steady_now();
  const char* farewell = nullptr;
  while (!stop.stop_requested()) {
    if (!authenticated_) {
      if (failed_attempts_ >= settings_.max_auth_attempts) {
        logger_.warning(fmt::format("SSH connection of {} dropped after {} failed logins", peer_,
                                    failed_attempts_));
        break;
      }
      if (clock_.steady_now() >= login_deadline) {
        logger_.warning(fmt::format("SSH connection of {} dropped: no login in time", peer_));
        break;
      }
    }
    if (shell_requested_ && !console_) start_console();
    pump_input();
    pump_output();
    if (console_ && console_->end() != ConsoleEnd::kRunning) break;
    if (client_closed_ || ssh_is_connected(session_) == 0) break;
    if (clock_.steady_now() - last_input_ >= settings_.idle_timeout) {
      logger_.information(fmt::format("SSH session of {}@{} closed after {} ms without input",
                                      user_, peer_, settings_.idle_timeout.count()));
      farewell = "\r\nNo input for too long: the session is closed.\r\n";
      break;
    }
    if (ssh_event_dopoll(event.get(), kPollMs) == SSH_ERROR) {
      if (ssh_is_connected(session_) == 0) break;
    }
  }
  if (console_) {
    if (farewell == nullptr && console_->end() == ConsoleEnd::kEndOfInput && !client_eof_) {
      farewell = "Goodbye.\r\n";
    }
    // What the console wrote last (its answer to the exit word) still reaches the client.
    console_->stop();
    console_->await_end(std::chrono::seconds(5));
    pump_output();
  }
  close_channel(farewell, event.get());
  ssh_event_remove_session(event.get(), session_);
}

void SshShell::start_console() {
  const winsize size = window_of(columns_, rows_);
  if (::openpty(&master_fd_, &slave_fd_, nullptr, nullptr, &size) != 0) {
    logger_.error(
        fmt::format("SSH session of {}: no pseudo-terminal: {}", peer_, std::strerror(errno)));
    client_closed_ = true;
    return;
  }
  ::fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_fd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
  // What the client types before the editor sets its modes must neither be echoed by the
  // terminal nor wait for a line end in it: the editor echoes and edits it once it reads.
  termios modes{};
  if (::tcgetattr(slave_fd_, &modes) == 0) {
    modes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    ::tcsetattr(slave_fd_, TCSANOW, &modes);
  }
  OperatorConsoleSettings console_settings;
  console_settings.name = fmt::format("ssh {}@{}", user_, peer_);
  console_settings.terminal_type = terminal_type_;
  console_settings.confirm_exit = true;
  console_settings.clock = &clock_;
  console_ = std::make_unique<OperatorConsole>(context_, slave_fd_, slave_fd_, console_settings);
  console_->start();
}

void SshShell::pump_output() {
  if (master_fd_ < 0 || channel_ == nullptr || ssh_channel_is_open(channel_) == 0) return;
  char buffer[4096];
  for (int round = 0; round < 16; ++round) {
    const std::uint32_t window = ssh_channel_window_size(channel_);
    if (window == 0) return;  // the client reads slowly: the console waits on the terminal
    const ssize_t n = ::read(master_fd_, buffer, std::min<std::size_t>(sizeof buffer, window));
    if (n <= 0) return;  // nothing now (EAGAIN), or the console has closed its side (EIO)
    if (ssh_channel_write(channel_, buffer, static_cast<std::uint32_t>(n)) == SSH_ERROR) {
      client_closed_ = true;
      return;
    }
  }
}

void SshShell::pump_input() {
  if (master_fd_ < 0 || channel_ == nullptr || ssh_channel_is_open(channel_) == 0) return;
  char buffer[1024];
  for (int round = 0; round < 16; ++round) {
    if (!pending_input_.empty()) {
      const ssize_t n = ::write(master_fd_, pending_input_.data(), pending_input_.size());
      if (n <= 0) return;  // the terminal is full: later
      pending_input_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    const int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    pending_input_.assign(buffer, static_cast<std::size_t>(n));
  }
}

void SshShell::close_console() {
  if (console_) console_->stop();
  // With the master closed a console blocked in a write to its terminal gets an error at once.
  if (master_fd_ >= 0) ::close(master_fd_);
  master_fd_ = -1;
  console_.reset();
  if (slave_fd_ >= 0) ::close(slave_fd_);
  slave_fd_ = -1;
}

void SshShell::close_channel(const char* farewell, ssh_event event) {
  if (channel_ == nullptr || ssh_channel_is_open(channel_) == 0) return;
  if (farewell != nullptr) ssh_channel_write(channel_, farewell, std::strlen(farewell));
  ssh_channel_request_send_exit_status(channel_, 0);
  ssh_channel_send_eof(channel_);
  ssh_channel_close(channel_);
  // Counted in polls rather than on the clock: a test's stopped clock must not hold it open.
  for (int round = 0; round < kCloseWaitPolls && !client_closed_ && ssh_is_connected(session_) != 0;
       ++round) {
    if (ssh_event_dopoll(event, kPollMs) == SSH_ERROR) break;
  }
}

int SshShell::on_auth_password(ssh_session, const char* user, const char* password, void* data) {
  SshShell* self = self_of(data);
  if (self->authenticated_ || self->failed_attempts_ >= self->settings_.max_auth_attempts) {
    return SSH_AUTH_DENIED;
  }
  const std::string name = user != nullptr ? user : "";
  const std::string shown = log_text(name, 40);
  if (self->throttle_ != nullptr && self->throttle_->wait_for(name, self->peer_host_).count() > 0) {
    // Refused before the password is looked at; it still uses up one of this connection's tries.
    ++self->failed_attempts_;
    return SSH_AUTH_DENIED;
  }
  if (self->credentials_.authenticate(name, password != nullptr ? password : "")) {
    if (self->throttle_ != nullptr) self->throttle_->succeeded(name, self->peer_host_);
    self->authenticated_ = true;
    self->user_ = shown;
    self->last_input_ = self->clock_.steady_now();
    self->logger_.information(fmt::format("SSH login of {} from {}", shown, self->peer_));
    return SSH_AUTH_SUCCESS;
  }
  ++self->failed_attempts_;
  if (self->throttle_ != nullptr) self->throttle_->failed(name, self->peer_host_);
  self->logger_.warning(fmt::format("SSH login of {} from {} refused ({} of {} attempts)", shown,
                                    self->peer_, self->failed_attempts_,
                                    self->settings_.max_auth_attempts));
  return SSH_AUTH_DENIED;
}

ssh_channel SshShell::on_channel_open(ssh_session session, void* data) {
  SshShell* self = self_of(data);
  if (!self->authenticated_ || self->channel_ != nullptr) return nullptr;  // one per connection
  self->channel_ = ssh_channel_new(session);
  if (self->channel_ == nullptr) return nullptr;
  auto& callbacks = self->channel_callbacks_;
  callbacks.userdata = self;
  callbacks.channel_data_function = &SshShell::on_data;
  callbacks.channel_eof_function = &SshShell::on_eof;
  callbacks.channel_close_function = &SshShell::on_close;
  callbacks.channel_pty_request_function = &SshShell::on_pty_request;
  callbacks.channel_shell_request_function = &SshShell::on_shell_request;
  callbacks.channel_exec_request_function = &SshShell::on_exec_request;
  callbacks.channel_subsystem_request_function = &SshShell::on_subsystem_request;
  callbacks.channel_pty_window_change_function = &SshShell::on_window_change;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(self->channel_, &callbacks);
  return self->channel_;
}

int SshShell::on_pty_request(ssh_session, ssh_channel, const char* term, int width, int height, int,
                             int, void* data) {
  SshShell* self = self_of(data);
  if (self->console_) return SSH_ERROR;
  // Only a plain terminal name is handed to the terminal database.
  const std::string type = term != nullptr ? term : "";
  const bool plain = !type.empty() && type.size() <= 64 &&
                     type.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-+._") ==
                         std::string::npos;
  self->terminal_type_ = plain ? type : "";
  self->columns_ = width > 0 ? width : 80;
  self->rows_ = height > 0 ? height : 24;
  return SSH_OK;
}

int SshShell::on_shell_request(ssh_session, ssh_channel, void* data) {
  SshShell* self = self_of(data);
  if (self->shell_requested_) return SSH_ERROR;
  self->shell_requested_ = true;
  return SSH_OK;
}

int SshShell::on_exec_request(ssh_session, ssh_channel, const char*, void*) { return SSH_ERROR; }

int SshShell::on_subsystem_request(ssh_session, ssh_channel, const char*, void*) {
  return SSH_ERROR;
}

int SshShell::on_window_change(ssh_session, ssh_channel, int width, int height, int, int,
                               void* data) {
  SshShell* self = self_of(data);
  self->columns_ = width > 0 ? width : self->columns_;
  self->rows_ = height > 0 ? height : self->rows_;
  if (self->master_fd_ >= 0) {
    const winsize size = window_of(self->columns_, self->rows_);
    ::ioctl(self->master_fd_, TIOCSWINSZ, &size);
    if (self->console_) self->console_->terminal_resized();
  }
  return SSH_OK;
}

int SshShell::on_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* user) {
  SshShell* self = self_of(user);
  self->last_input_ = self->clock_.steady_now();
  // Before the console's terminal exists what comes stays with libssh; pump_input() hands it on.
  if (self->master_fd_ < 0 || !self->pending_input_.empty()) return 0;
  const ssize_t n = ::write(self->master_fd_, data, len);
  // A full terminal takes the rest later: libssh keeps what is not taken.
  return n > 0 ? static_cast<int>(n) : 0;
}

void SshShell::on_eof(ssh_session, ssh_channel, void* data) {
  SshShell* self = self_of(data);
  if (self->client_eof_) return;
  self->client_eof_ = true;
  // The client's input has ended: the console drops an unfinished line (Ctrl-U) and sees the end
  // of input (Ctrl-D).
  if (self->master_fd_ >= 0) {
    const char end[] = {0x15, 0x04};
    [[maybe_unused]] const auto ignored = ::write(self->master_fd_, end, sizeof end);
  } else {
    self->client_closed_ = true;
  }
}

void SshShell::on_close(ssh_session, ssh_channel, void* data) {
  self_of(data)->client_closed_ = true;
}

}  // namespace pacenet::ops
