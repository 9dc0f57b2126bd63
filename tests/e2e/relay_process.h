#pragma once
// RelayProcess: the real pacenet-relay binary as a child process for whole-program tests. Its
// stdout and stderr go into one pipe that a reader thread collects, so a test waits for a log
// line with a deadline; the exit is waited for through a pidfd, also with a deadline. The
// destructor kills a child that is still running, so a failing test leaves no process behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pacenet::test {

class RelayProcess {
 public:
  // Runs in `cwd` when given, else in the test's working directory. With `journal_stream` the
  // child is told, as systemd tells a service, that its stderr is the journal's stream. The child
  // gets the test's environment changed by `environment_changes`: "NAME=value" sets a variable,
  // a bare "NAME" removes it.
  explicit RelayProcess(std::vector<std::string> args, std::string cwd = {},
                        std::string binary = PACENET_RELAY_BINARY, bool journal_stream = false,
                        const std::vector<std::string>& environment_changes = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> environment;
    const auto changed = [&](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "JOURNAL_STREAM") return true;
      for (const auto& change : environment_changes) {
        if (change.substr(0, change.find('=')) == name) return true;
      }
      return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!changed(*entry)) environment.emplace_back(*entry);
    }
    for (const auto& change : environment_changes) {
      if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    if (journal_stream) {
      struct stat info {};
      if (::fstat(fds[1], &info) != 0) throw std::runtime_error("fstat");
      environment.push_back("JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" +
                            std::to_string(info.st_ino));
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The test program may block signals in its threads; the relay must start with none blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error =
        ::posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (error != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + binary);
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    reader_ = std::jthread([this, fd = fds[0]] { read_output(fd); });
  }

  ~RelayProcess() {
    if (!exit_status_) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(30));
    }
    if (reader_.joinable()) reader_.join();
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) { ::kill(pid_, number); }

  // The exit status (or 128 + signal), once the process has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    if (exit_status_) return exit_status_;
    pollfd fd{pidfd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }

  // Waits until the output holds `text` (counting from the start); returns whether it does.
  bool await_output(const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return output_.find(text) != std::string::npos; });
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  void read_output(int fd) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_status_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string output_;   // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
  std::jthread reader_;
};

}  // namespace pacenet::test
