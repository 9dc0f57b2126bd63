#pragma once
// A private X server (Xvfb) for one test: it picks a free display number itself (-displayfd) and
// is ended when the object goes. Its output goes to a log file beside the test's artifacts.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace pacenet::test {

// The directory of the running test program (the build directory).
inline std::filesystem::path test_program_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// Where the tests leave pictures and logs for a human: <build dir>/artifacts.
inline std::filesystem::path artifacts_dir() {
  auto dir = test_program_dir() / "artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// The first executable `name` on $PATH; empty when there is none.
inline std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path == nullptr ? "/usr/bin:/bin" : path;
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find(':', start), rest.size());
    const std::filesystem::path candidate =
        std::filesystem::path(rest.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay() { stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts Xvfb with one screen of `geometry` and waits (at most `timeout`) for it to name its
  // display. False, with why() telling, when Xvfb is missing or did not come up.
  bool start(const std::string& geometry = "1024x768x24",
             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto program = find_program("Xvfb");
    if (program.empty()) return fail("Xvfb is not installed (scripts/setup installs xvfb)");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
    const int kChildFd = 9;
    const std::string log = (artifacts_dir() / "xvfb.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -terminate: it ends with its last client, so a test that crashed leaves no server behind.
    std::vector<std::string> words = {program.string(), "-displayfd", std::to_string(kChildFd),
                                      "-screen",        "0",          geometry,
                                      "-nolisten",      "tcp",        "-terminate"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return fail("Xvfb could not be started");
    }
    // Xvfb writes the display number and a newline once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (number.empty() || number.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[16];
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      stop();
      return fail("Xvfb named no display (see " + log + ")");
    }
    number.pop_back();
    display_ = ":" + number;
    return true;
  }

  // Ends the server (SIGTERM, then SIGKILL after 10 s) and reaps it. Idempotent.
  void stop() {
    if (pid_ <= 0) return;
    // glibc 2.36 declares pidfd_open without C linkage for C++; the system call is the same.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ::kill(pid_, SIGTERM);
    pollfd pfd{pidfd, POLLIN, 0};
    if (pidfd < 0 || ::poll(&pfd, 1, 10'000) <= 0) ::kill(pid_, SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }

 private:
  bool fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

}  // namespace pacenet::test
