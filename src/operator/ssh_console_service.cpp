#include "operator/ssh_console_service.h"

#include <Poco/Logger.h>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "operator/operator_console.h"
#include "operator/ssh_shell.h"
#include "runtime/logging.h"
#include "runtime/thread_name.h"

namespace pacenet::ops {
namespace {

// How often the acceptor looks up from its wait when nothing wakes it.
constexpr int kAcceptPollMs = 1'000;

constexpr const char* kBanner = "PacenetRelay";

std::string peer_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  return fmt::format("{}:{}", host, port);
}

std::uint16_t local_port_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

}  // namespace

SshConsoleService::SshConsoleService(SshConsoleSettings settings, OperatorCredentials credentials,
                                     ConsoleContext context)
    : logger_(runtime::get_logger("ops.ssh")),
      settings_(std::move(settings)),
      credentials_(std::move(credentials)),
      throttle_("SSH", {}, *settings_.clock),
      bus_(runtime::EventBus::Options::default_setup("ssh-console")),
      context_(context) {
  context_.control_bus = &bus_;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw SshConsoleException("the SSH console cannot make its wake-up event");
}

SshConsoleService::~SshConsoleService() {
  stop();
  ::close(wake_fd_);
}

std::unique_ptr<SshConsoleService> SshConsoleService::create(
    const std::map<std::string, std::string>& settings, const std::filesystem::path& config_dir,
    ConsoleContext context) {
  return std::make_unique<SshConsoleService>(
      SshConsoleSettings::from_settings(settings, config_dir),
      load_credentials(settings, config_dir), context);
}

OperatorCredentials SshConsoleService::load_credentials(
    const std::map<std::string, std::string>& settings, const std::filesystem::path& config_dir) {
  return OperatorCredentials::load(
      settings, SshConsoleSettings::kUsers, config_dir, SshConsoleSettings::kPasswordFileName,
      {{SshConsoleSettings::kDefaultUser, SshConsoleSettings::kDefaultRole}});
}

void SshConsoleService::start() {
  std::lock_guard lock(mutex_);
  if (bind_ != nullptr) return;
  SshHostKey::ensure_file(settings_.host_key_file);
  ssh_bind bind = ssh_bind_new();
  if (bind == nullptr) throw SshConsoleException("libssh cannot make a server");
  const auto fail = [&](const std::string& what) {
    const std::string reason = ssh_get_error(bind);
    ssh_bind_free(bind);
    throw SshConsoleException(fmt::format("SSH console on {}:{}: {}: {}", settings_.bind_address,
                                          settings_.port, what, reason));
  };
  // The server's behaviour is this program's, not that of a system-wide libssh configuration.
  bool process_config = false;
  unsigned int port = settings_.port;
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &process_config) != SSH_OK ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, settings_.bind_address.c_str()) !=
          SSH_OK ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port) != SSH_OK ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, settings_.host_key_file.c_str()) !=
          SSH_OK ||
      // The version line names this program, not the library and its version.
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BANNER, kBanner) != SSH_OK) {
    fail("bad setting");
  }
  if (ssh_bind_listen(bind) != SSH_OK) fail("cannot listen");
  ssh_bind_set_blocking(bind, 1);
  bind_ = bind;
  port_ = local_port_of(ssh_bind_get_fd(bind));
  std::uint64_t drained = 0;
  [[maybe_unused]] const auto ignored = ::read(wake_fd_, &drained, sizeof drained);
  acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
  logger_.information(fmt::format("SSH console listens on {}:{} (idle time-out {} ms)",
                                  settings_.bind_address, port_, settings_.idle_timeout.count()));
}

void SshConsoleService::stop() {
  std::unique_ptr<OperatorConsole> local;
  {
    std::lock_guard lock(mutex_);
    std::lock_guard local_lock(local_mutex_);
    local = std::move(local_console_);
  }
  local.reset();  // stops and joins
  if (acceptor_.joinable()) {
    acceptor_.request_stop();
    wake();
    acceptor_.join();
  }
  std::list<std::unique_ptr<SshShell>> shells;
  {
    std::lock_guard lock(mutex_);
    shells.swap(shells_);
    if (bind_ != nullptr) {
      ssh_bind_free(bind_);
      bind_ = nullptr;
      logger_.information("SSH console stopped");
    }
  }
  for (auto& shell : shells) shell->stop();
  shells.clear();  // joins each
  sessions_changed_.notify_all();
}

void SshConsoleService::start_local_console(int input_fd, int output_fd) {
  std::lock_guard lock(mutex_);
  if (local_console_ && local_console_->end() == ConsoleEnd::kRunning) return;
  std::unique_ptr<OperatorConsole> ended;
  {
    std::lock_guard local_lock(local_mutex_);
    ended = std::move(local_console_);
  }
  ended.reset();  // joins its thread, which may still log
  auto console = std::make_unique<OperatorConsole>(context_, input_fd, output_fd);
  {
    std::lock_guard local_lock(local_mutex_);
    local_console_ = std::move(console);
  }
  local_console_->start();
}

bool SshConsoleService::post_to_local_console(const std::string& line) {
  std::lock_guard lock(local_mutex_);
  if (!local_console_ || local_console_->end() != ConsoleEnd::kRunning) return false;
  local_console_->post_line(line);
  return true;
}

std::uint16_t SshConsoleService::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::size_t SshConsoleService::session_count() const {
  std::lock_guard lock(mutex_);
  return shells_.size();
}

bool SshConsoleService::await_session_count(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return sessions_changed_.wait_for(lock, timeout, [&] { return shells_.size() == count; });
}

void SshConsoleService::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_fd_, &one, sizeof one);
}

void SshConsoleService::accept_loop(std::stop_token stop) noexcept {
  runtime::set_current_thread_name("ssh-accept");
  const int listen_fd = ssh_bind_get_fd(bind_);
  while (!stop.stop_requested()) {
    try {
      reap_finished();
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, kAcceptPollMs);
      if (ready < 0 && errno != EINTR) {
        logger_.error(
            fmt::format("SSH console: waiting for connections failed: {}", std::strerror(errno)));
        break;
      }
      if (ready <= 0) continue;
      if (fds[1].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto ignored = ::read(wake_fd_, &count, sizeof count);
      }
      if ((fds[0].revents & POLLIN) != 0 && !stop.stop_requested()) accept_one();
    } catch (const std::exception& e) {
      logger_.error(fmt::format("SSH console: {}", e.what()));
    } catch (...) {
      logger_.error("SSH console: accepting a connection failed");
    }
  }
}

void SshConsoleService::accept_one() {
  ssh_session session = ssh_new();
  if (session == nullptr) return;
  if (ssh_bind_accept(bind_, session) != SSH_OK) {
    logger_.warning(fmt::format("SSH console: accept failed: {}", ssh_get_error(bind_)));
    ssh_free(session);
    return;
  }
  const std::string peer = peer_of(ssh_get_fd(session));
  reap_finished();
  if (session_count() >= settings_.max_sessions && !make_room()) {
    logger_.warning(fmt::format("SSH connection of {} refused: {} sessions are open", peer,
                                settings_.max_sessions));
    ssh_free(session);  // closes the socket at once: nothing is said to a refused client
    return;
  }
  logger_.information(fmt::format("SSH connection from {}", peer));
  auto shell = std::make_unique<SshShell>(session, peer, settings_, credentials_, &throttle_,
                                          context_, [this] {
                                            wake();
                                            std::lock_guard lock(mutex_);
                                            sessions_changed_.notify_all();
                                          });
  shell->start();
  std::lock_guard lock(mutex_);
  shells_.push_back(std::move(shell));
  sessions_changed_.notify_all();
}

bool SshConsoleService::make_room() {
  // Connections that have not logged in yet (a client that sends no banner, a slow key exchange)
  // must not keep an operator out: the one that has had the longest goes for the newcomer. It
  // would be cut at its own login deadline anyway.
  {
    std::unique_lock lock(mutex_);
    SshShell* oldest = nullptr;
    for (auto& shell : shells_) {
      if (!shell->logged_in() && !shell->finished() && !shell->stopping()) {
        oldest = shell.get();
        break;
      }
    }
    if (oldest == nullptr) return false;
    logger_.warning(fmt::format(
        "SSH connection of {} closed before its login: room for a newer one", oldest->peer()));
    oldest->stop();
    // Its socket is shut: it ends at once. Waiting for that keeps the count within the limit.
    if (!sessions_changed_.wait_for(lock, std::chrono::seconds(2),
                                    [&] { return oldest->finished(); })) {
      return false;
    }
  }
  reap_finished();
  return true;
}

void SshConsoleService::reap_finished() {
  std::list<std::unique_ptr<SshShell>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = shells_.begin(); it != shells_.end();) {
      if ((*it)->finished()) {
        done.push_back(std::move(*it));
        it = shells_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const bool reaped = !done.empty();
  done.clear();  // joins threads that have ended
  if (reaped) sessions_changed_.notify_all();
}

}  // namespace pacenet::ops
