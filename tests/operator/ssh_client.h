#pragma once
// The real OpenSSH client as a child process, for SSH console tests: it logs in with a password
// given through SSH_ASKPASS, asks for a terminal (-tt) and talks through pipes; a reader thread
// collects what it prints (stdout and stderr). Every wait has a deadline; the destructor kills
// a client that is still running and reaps it.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pacenet::ops::test {

struct SshClientOptions {
  // Runs the client on a pseudo-terminal, as an operator's is (it puts it in raw mode and sends
  // keys as typed), instead of on pipes.
  bool terminal = false;
  // The client's own messages at this level and above ("INFO" shows how the connection ended).
  std::string log_level = "ERROR";
};

class SshClient {
 public:
  // Runs ssh against 127.0.0.1:`port` as `user`, answering password prompts with `password`.
  // `dir` holds the askpass script and the known-hosts file.
  SshClient(const std::filesystem::path& dir, std::uint16_t port, const std::string& user,
            const std::string& password, int password_prompts = 1, const std::string& command = "",
            const SshClientOptions& options = {}) {
    const auto askpass = dir / ("askpass-" + std::to_string(counter()));
    {
      std::ofstream script(askpass);
      script << "#!/bin/sh\ncat <<'EOF'\n" << password << "\nEOF\n";
    }
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    std::vector<std::string> args = {"ssh",
                                     "-tt",
                                     "-F",
                                     "/dev/null",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=" + (dir / "known_hosts").string(),
                                     "-o",
                                     "PreferredAuthentications=password",
                                     "-o",
                                     "PubkeyAuthentication=no",
                                     "-o",
                                     "NumberOfPasswordPrompts=" + std::to_string(password_prompts),
                                     "-o",
                                     "ConnectTimeout=20",
                                     "-o",
                                     "LogLevel=" + options.log_level,
                                     "-p",
                                     std::to_string(port),
                                     user + "@127.0.0.1"};
    if (!command.empty()) args.push_back(command);
    std::vector<std::string> env = {"SSH_ASKPASS=" + askpass.string(),
                                    "SSH_ASKPASS_REQUIRE=force",
                                    "DISPLAY=:0",
                                    "TERM=xterm",
                                    "HOME=" + dir.string(),
                                    "PATH=/usr/bin:/bin"};
    int in[2];
    int out[2];
    if (options.terminal) {
      int master = -1;
      int slave = -1;
      winsize size{};
      size.ws_col = 120;
      size.ws_row = 40;
      if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
      }
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave, F_SETFD, FD_CLOEXEC);
      in[0] = slave;
      in[1] = master;
      out[0] = ::fcntl(master, F_DUPFD_CLOEXEC, 3);
      out[1] = ::fcntl(slave, F_DUPFD_CLOEXEC, 3);
    } else if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: no controlling terminal, so ssh asks askpass for the password.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&pid_, "/usr/bin/ssh", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
      ::close(input_);
      ::close(output_);
      throw std::runtime_error("cannot start ssh");
    }
    reader_ = std::jthread([this](std::stop_token stop) { read(stop); });
  }

  ~SshClient() {
    if (!exit_code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    reader_.request_stop();
    reader_.join();
    if (input_ >= 0) ::close(input_);
    ::close(output_);
  }
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  void type(const std::string& text) {
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to ssh failed");
    }
  }
  // Ends the client's input (as a script that has run out).
  void close_input() {
    ::close(input_);
    input_ = -1;
  }

  // Waits until the output after `from` holds `text`; the position past it, or npos.
  std::size_t wait_for(const std::string& text, std::size_t from = 0,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    std::size_t found = std::string::npos;
    changed_.wait_for(lock, timeout, [&] {
      found = output_text_.find(text, std::min(from, output_text_.size()));
      return found != std::string::npos;
    });
    return found == std::string::npos ? found : found + text.size();
  }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_text_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return output_text_.size();
  }

  // The client's exit status once it has ended within `timeout`; none otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (exit_code_) return exit_code_;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, timeout, [&] { return output_closed_; })) return std::nullopt;
    }
    // Its output closes when the client exits, so this wait is short.
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }

 private:
  static int counter() {
    static std::atomic<int> next{0};
    return next++;
  }

  void read(std::stop_token stop) {
    char buffer[4096];
    while (!stop.stop_requested()) {
      pollfd readable{output_, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        output_closed_ = true;
        changed_.notify_all();
        return;
      }
      output_text_.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_text_;     // guarded by mutex_
  bool output_closed_ = false;  // guarded by mutex_
  std::jthread reader_;
};

}  // namespace pacenet::ops::test
