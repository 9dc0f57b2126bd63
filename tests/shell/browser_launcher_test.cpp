// The browser launcher with real child processes: a configured program (a script that writes its
// arguments and waits at a gate), the opener found on PATH (a stub xdg-open), and what happens when
// neither can be run.

#include "shell/browser_launcher.h"

#include <Poco/Message.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/app_config.h"
#include "shell/headless_desktop.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Outcome = BrowserLauncher::Outcome;

constexpr auto kDeadline = 10s;
constexpr const char* kAddress = "http://127.0.0.1:8080/";

void write_script(const std::filesystem::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body;
  ::chmod(file.c_str(), 0755);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts the children the launcher saw end, with their wait statuses.
class Exits {
 public:
  std::function<void(pid_t, int)> callback() {
    return [this](pid_t, int status) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
      changed_.notify_all();
    };
  }
  bool await(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return statuses_.size() >= count; });
  }
  std::vector<int> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> statuses_;  // guarded by mutex_
};

class BrowserLauncherTest : public ::testing::Test {
 protected:
  BrowserLauncherTest() {
    std::filesystem::create_directory(bin_);
    // Only the stub directory: a real xdg-open must never run from a test.
    options_.path = bin_.string();
    options_.on_child_exit = exits_.callback();
  }

  std::unique_ptr<BrowserLauncher> launcher(BrowserLauncherSettings settings,
                                            std::string address = kAddress) {
    return std::make_unique<BrowserLauncher>(
        std::move(settings), [address] { return address; }, &desktop_, options_);
  }

  test::TempDir dir_;
  std::filesystem::path bin_ = dir_.path() / "bin";
  std::ostringstream err_;
  HeadlessDesktop desktop_{err_};
  Exits exits_;
  BrowserLauncher::Options options_;
};

TEST_F(BrowserLauncherTest, TheConfiguredProgramGetsTheAddressAndRunsOnceAtATime) {
  // The script writes its arguments, then waits until the test writes a line to the gate.
  const auto gate = dir_.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // Reader and writer at once: the script's open never blocks, its read waits for a line.
  const int gate_fd = ::open(gate.c_str(), O_RDWR);
  ASSERT_GE(gate_fd, 0);
  const auto program = dir_.path() / "kiosk";
  const auto args = dir_.path() / "args";
  write_script(program, "printf '[%s]' \"$@\" >> '" + args.string() + "'\necho >> '" +
                            args.string() + "'\nread line < '" + gate.string() + "'\n");
  BrowserLauncherSettings settings;
  settings.program = program.string();
  auto browser = launcher(settings);

  // launch() returns while the program still waits at the gate.
  EXPECT_EQ(browser->launch(), Outcome::kStarted);
  EXPECT_EQ(browser->launch(), Outcome::kAlreadyRunning);
  ASSERT_EQ(::write(gate_fd, "go\n", 3), 3);
  ASSERT_TRUE(exits_.await(1));

  // Ended, it may be started again.
  EXPECT_EQ(browser->launch(), Outcome::kStarted);
  ASSERT_EQ(::write(gate_fd, "go\n", 3), 3);
  ASSERT_TRUE(exits_.await(2));
  ::close(gate_fd);

  EXPECT_EQ(read_file(args), "[http://127.0.0.1:8080/]\n[http://127.0.0.1:8080/]\n");
  for (int status : exits_.statuses()) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(BrowserLauncherTest, AMissingProgramFileFallsBackToTheOpenerOnPath) {
  const auto opened = dir_.path() / "opened";
  const auto blocked = dir_.path() / "blocked";
  write_script(bin_ / "xdg-open", "printf '%s\\n' \"$@\" >> '" + opened.string() +
                                      "'\nexec grep SigBlk /proc/self/status > '" +
                                      blocked.string() + "'\n");
  BrowserLauncherSettings settings;
  settings.program = (dir_.path() / "no-such-browser").string();
  test::CapturedLog log("app.browser");
  auto browser = launcher(settings);

  // The relay blocks its shutdown signals for its signal thread; the browser must not inherit
  // that, or it could not be ended.
  sigset_t shutdown_signals, saved;
  sigemptyset(&shutdown_signals);
  sigaddset(&shutdown_signals, SIGTERM);
  sigaddset(&shutdown_signals, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &shutdown_signals, &saved), 0);
  const Outcome outcome = browser->launch();
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(outcome, Outcome::kOpened);
  ASSERT_TRUE(exits_.await(1));
  EXPECT_EQ(read_file(opened), std::string(kAddress) + "\n");
  EXPECT_EQ(read_file(blocked), "SigBlk:\t0000000000000000\n");
  EXPECT_THAT(log.texts(Poco::Message::PRIO_WARNING, "no-such-browser does not exist"), SizeIs(1));

  // The opener is no program that stays: each launch opens the address again.
  EXPECT_EQ(browser->launch(), Outcome::kOpened);
  ASSERT_TRUE(exits_.await(2));
  EXPECT_EQ(read_file(opened), std::string(kAddress) + "\n" + kAddress + "\n");
}

TEST_F(BrowserLauncherTest, WhatCannotBeOpenedIsShownWithTheAddress) {
  struct Case {
    const char* name;
    std::string opener_script;  // empty: no opener on PATH
    bool program_not_executable;
    Outcome outcome;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"no opener", "", false, Outcome::kNoBrowser, "Open http://127.0.0.1:8080/ in a web browser"},
      {"opener fails", "exit 4\n", false, Outcome::kOpened, "xdg-open ended with status 4"},
      {"program not executable", "", true, Outcome::kFailed, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(bin_ / "xdg-open");
    if (!c.opener_script.empty()) write_script(bin_ / "xdg-open", c.opener_script);
    BrowserLauncherSettings settings;
    if (c.program_not_executable) {
      settings.program = (dir_.path() / "plain-file").string();
      std::ofstream(settings.program) << "not a program\n";
    }
    test::CapturedLog shown("app.desktop");
    const std::size_t exits_before = exits_.statuses().size();
    {
      auto browser = launcher(settings);
      EXPECT_EQ(browser->launch(), c.outcome);
      if (c.outcome == Outcome::kOpened) {
        ASSERT_TRUE(exits_.await(exits_before + 1));
      }
    }
    const auto texts = shown.texts(Poco::Message::PRIO_WARNING, c.shown);
    EXPECT_THAT(texts, SizeIs(1));
    if (!texts.empty()) {
      EXPECT_THAT(texts[0], HasSubstr(kAddress));
    }
  }
  EXPECT_EQ(err_.str(), "");  // a notice, not a dialog that stops anything
}

TEST_F(BrowserLauncherTest, NothingIsLaunchedWithoutARunningWebServerOrWhenNotWanted) {
  const auto opened = dir_.path() / "opened";
  write_script(bin_ / "xdg-open", "printf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
  struct Case {
    const char* name;
    std::string address;
    bool open_at_start;
    bool at_start;
    Outcome outcome;
  };
  // The headless desktop is not graphical: at start only a configured program would run.
  const std::vector<Case> cases = {
      {"web server off", "", true, false, Outcome::kNoWebInterface},
      {"switched off at start", kAddress, false, true, Outcome::kNotAtStart},
      {"no desktop at start", kAddress, true, true, Outcome::kNotAtStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserLauncherSettings settings;
    settings.open_at_start = c.open_at_start;
    auto browser = launcher(settings, c.address);
    EXPECT_EQ(c.at_start ? browser->launch_at_start() : browser->launch(), c.outcome);
  }
  EXPECT_FALSE(std::filesystem::exists(opened));

  // A configured program is the installation's choice and runs at start without a desktop.
  const auto program = dir_.path() / "kiosk";
  const auto started = dir_.path() / "started";
  write_script(program, "printf '%s\\n' \"$@\" > '" + started.string() + "'\n");
  BrowserLauncherSettings settings;
  settings.program = program.string();
  auto browser = launcher(settings);
  EXPECT_EQ(browser->launch_at_start(), Outcome::kStarted);
  ASSERT_TRUE(exits_.await(1));
  EXPECT_EQ(read_file(started), std::string(kAddress) + "\n");

  browser->stop();
  browser->stop();
  EXPECT_EQ(browser->launch(), Outcome::kFailed);
}

TEST(BrowserLauncherSettingsTest, ReadsItsKeysAndNamesTheKeyOfABadValue) {
  const auto defaults = BrowserLauncherSettings::from_settings({});
  EXPECT_EQ(defaults.program, "");
  EXPECT_TRUE(defaults.open_at_start);
  EXPECT_EQ(defaults.opener, "xdg-open");

  const auto read = BrowserLauncherSettings::from_settings({{"browser.program", "/opt/kiosk"},
                                                            {"browser.open.at.start", "false"},
                                                            {"browser.opener", "gio-open"}});
  EXPECT_EQ(read.program, "/opt/kiosk");
  EXPECT_FALSE(read.open_at_start);
  EXPECT_EQ(read.opener, "gio-open");

  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"browser.open.at.start", "yes"}, {"browser.opener", ""}}) {
    SCOPED_TRACE(key);
    try {
      BrowserLauncherSettings::from_settings({{key, value}});
      ADD_FAILURE() << "no error";
    } catch (const AppConfigError& e) {
      EXPECT_THAT(e.what(), HasSubstr(key));
    }
  }
  std::vector<std::string> keys;
  for (const auto& doc : BrowserLauncherSettings::documented_keys()) keys.push_back(doc.key);
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("browser.program", "browser.open.at.start",
                                                    "browser.opener"));
}

}  // namespace
}  // namespace pacenet::app
