/*
 * Runs the whole application in the test process and judges it by its exit status, the services it
 * reports as started and stopped, its log buffer and its error stream. Tests that need a running
 * relay call run() on a second thread, wait for await_started(), trigger the end and join before
 * they look at results. Tests of a refused or failed start call run() directly, since it must
 * return by itself. Each test has its own directory and instance port, and the fixture is declared
 * outside the application, so the stream and the desktop factory stay valid for the application's
 * whole life.
 */
#include "shell/main_application.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/event_bus_config.h"
#include "runtime/container.h"
#include "shell/headless_desktop.h"
#include "shell/single_instance.h"
#include "shell/startup_dialogs.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "timing/service/app_control_event.h"

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel pick a port. The socket closes on return, so the number is one
// that no socket of this process listens on; it is not reserved.
std::uint16_t free_port() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

// The whole relay in this process, on a fresh directory, with a cloud address nobody answers
// and no pause at shutdown.
class MainApplicationTest : public ::testing::Test {
 protected:
  // The options keep a pointer to err_ and a lambda holding this, so an application built from
  // them must not outlive the fixture. Tests change single entries of the result before handing it
  // over.
  MainApplication::Options options() {
    MainApplication::Options o;
    o.start.config_dir = dir_.path() / "config";
    o.start.database_dir = dir_.path() / "database";
    o.start.logs_dir = dir_.path() / "logs";
    const std::string nobody = "127.0.0.1:" + std::to_string(free_port());
    // The instance port is the fixture's fixed one, so that a test can occupy it beforehand with a
    // SingleInstance of its own.
    o.start.settings = {{"relay.instance.port", port_.text()},
                        {"cloud.base.url", "https://" + nobody},
                        {"cloud.socket.address", "wss://" + nobody + "/relay/socket"},
                        {"cloud.version.check", "false"},
                        {"ssh.port", "0"},
                        {"web.port", "0"},
                        {"web.dir", std::string(PACENET_SOURCE_DIR) + "/web"}};
    o.shutdown_pause = 0ms;
    o.handle_signals = false;
    o.err = &err_;
    o.make_desktop = [this] { return std::make_unique<HeadlessDesktop>(err_); };
    return o;
  }

  // The services stopped at the end, after the started ones in reverse.
  static std::vector<std::string> expected_stops(std::vector<std::string> started) {
    // Works on its own copy, so the caller's list keeps its order. For example {"tray", "browser
    // launcher"} becomes {"browser launcher", "tray", "scheduler", ..., "http clients",
    // "database"}: the database comes last, after everything that might still use it.
    std::reverse(started.begin(), started.end());
    for (const char* name :
         {"scheduler", EventBusConfig::kApplicationBus, EventBusConfig::kCloudBus,
          EventBusConfig::kStatusBus, "http clients", "database"}) {
      started.push_back(name);
    }
    return started;
  }

  // How many of the log lines of `app`'s run at `priority` hold `text`.
  static std::size_t logged(const MainApplication& app, Poco::Message::Priority priority,
                            const std::string& text) {
    // Without a log buffer the count is 0, so a test that expects one line fails instead of
    // dereferencing null. An empty text is found in every line, which makes logged(app, priority,
    // "") the number of all lines at that priority.
    if (!app.log_buffer()) return 0;
    const auto events = app.log_buffer()->copy_events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
      return e.priority == priority && e.text.find(text) != std::string::npos;
    }));
  }

  test::TempDir dir_;
  const test::FixedPort port_;
  std::ostringstream err_;
};

TEST_F(MainApplicationTest, AnExitEventOnTheBusEndsRunAndStopsEveryServiceOnceInReverse) {
  MainApplication app(options());
  int status = -1;
  // run() does not return until the application ends, so it needs a thread of its own while the
  // test waits for the start and then asks for the end.
  std::jthread main([&] { status = app.run(); });
  ASSERT_TRUE(app.await_started(30s)) << err_.str();
  const auto started = app.started_services();
  EXPECT_EQ(started,
            (std::vector<std::string>{"cloud reachability", "cloud channel", "upload worker",
                                      "ssh console", "web server", "link data store",
                                      "link command service", "tray", "browser launcher"}));
  // The log buffer of the operator interfaces has seen the start.
  ASSERT_TRUE(app.log_buffer());
  const auto events = app.log_buffer()->copy_events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const LogEvent& event) {
    return event.text == "PacenetRelay is running";
  }));
  // Taken before the exit: the container is closed by the shutdown.
  auto bus = app.container()->get<runtime::EventBus>(EventBusConfig::kApplicationBus);
  bus->publish(timing::AppControlEvent(timing::AppControlKind::kExit));
  // The join orders the write of status on the other thread before the reads below; reading it
  // earlier would be a data race.
  main.join();
  EXPECT_EQ(status, MainApplication::kExitOk);
  EXPECT_EQ(app.stopped_services(), expected_stops(started));
  EXPECT_EQ(app.container(), nullptr);
}

TEST_F(MainApplicationTest, ShutdownsFromSeveralThreadsStopEachServiceOnce) {
  MainApplication app(options());
  int status = -1;
  std::jthread main([&] { status = app.run(); });
  ASSERT_TRUE(app.await_started(30s)) << err_.str();
  const auto started = app.started_services();
  {
    // The four threads are joined at the end of this inner scope, so every shutdown() call has
    // returned before the main thread is joined. The calls with i = 0 and 2 pass true, those with
    // 1 and 3 pass false, so both kinds overlap.
    std::vector<std::jthread> exits;
    for (int i = 0; i < 4; ++i) exits.emplace_back([&app, i] { app.shutdown(i % 2 == 0); });
  }
  main.join();
  EXPECT_EQ(status, MainApplication::kExitOk);
  EXPECT_EQ(app.stopped_services(), expected_stops(started));
  app.shutdown(true);  // after the end, too
  // A service stopped a second time would appear again in the list and make it longer than
  // expected.
  EXPECT_EQ(app.stopped_services(), expected_stops(started));
}

TEST_F(MainApplicationTest, AnotherCopyOnThePortEndsRunAtOnceWithStatusZeroBeforeTheDatabase) {
  std::filesystem::create_directories(dir_.path() / "config");
  std::ofstream(dir_.path() / "config" / "relay.properties") << "# empty\n";
  // Declared before the application and so destroyed after it: the port stays taken for the whole
  // run.
  SingleInstance other;
  ASSERT_TRUE(other.acquire_port(port_.port()));
  MainApplication app(options());
  EXPECT_EQ(app.run(), MainApplication::kExitOk);
  // Once, and without a window the log line is all there is.
  EXPECT_EQ(logged(app, Poco::Message::PRIO_WARNING, MainApplication::kAlreadyRunning), 1);
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(app.started_services().empty());
  // The absent file shows that the check for another copy comes before the database is opened.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "database" / "pacenet-relay.db"));
}

TEST_F(MainApplicationTest, AnotherCopyHoldingTheLockFileEndsRunTheSameWay) {
  SingleInstance other;
  // The instance port is left free here, so the lock file alone has to end the run.
  ASSERT_TRUE(other.acquire_lock(dir_.path() / "database" / SingleInstance::kLockFileName));
  MainApplication app(options());
  EXPECT_EQ(app.run(), MainApplication::kExitOk);
  EXPECT_EQ(logged(app, Poco::Message::PRIO_WARNING, MainApplication::kAlreadyRunning), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "database" / "pacenet-relay.db"));
}

TEST_F(MainApplicationTest, ARequestBeforeTheStartEndsItCleanlyWithNothingLeftRunning) {
  MainApplication app(options());
  // The request comes before run() and must be remembered. run() is called on the test's own
  // thread, so a forgotten request would leave the test waiting with nobody to end it.
  app.request_shutdown();
  EXPECT_EQ(app.run(), MainApplication::kExitOk);
  EXPECT_TRUE(app.started_services().empty());
  EXPECT_EQ(app.container(), nullptr);
}

TEST_F(MainApplicationTest, AStartFailureIsShownAndReturnsOneAfterStoppingWhatRan) {
  // A regular file at this path cannot be used as a directory whatever the user's rights are, so
  // the start fails even for root.
  std::ofstream(dir_.path() / "database") << "a file where the directory should be";
  MainApplication app(options());
  EXPECT_EQ(app.run(), MainApplication::kExitStartFailed);
  EXPECT_EQ(logged(app, Poco::Message::PRIO_ERROR, "PacenetRelay cannot start"), 1);
  // The empty text counts all error lines, so the one found above is the only one.
  EXPECT_EQ(logged(app, Poco::Message::PRIO_ERROR, ""), 1);
  EXPECT_EQ(app.container(), nullptr);
}

TEST_F(MainApplicationTest, AFailureTheSettingsCanFixReturnsTwoAndNamesTheKey) {
  // The web port is taken by another program.
  Poco::Net::ServerSocket taker(Poco::Net::SocketAddress("127.0.0.1", 0));
  auto o = options();
  o.start.settings["web.port"] = std::to_string(taker.address().port());
  MainApplication app(std::move(o));
  EXPECT_EQ(app.run(), MainApplication::kExitBadConfiguration);
  EXPECT_EQ(logged(app, Poco::Message::PRIO_ERROR, "setting web.port: port "), 1);
  EXPECT_EQ(logged(app, Poco::Message::PRIO_ERROR, "in use"), 1);
  // With one error line in total, the key and the words "in use" counted above must stand in the
  // same line.
  EXPECT_EQ(logged(app, Poco::Message::PRIO_ERROR, ""), 1);
  // What had started was stopped again.
  EXPECT_FALSE(app.started_services().empty());
  // In the start order of the first test four services come before the web server, so there is
  // something to undo. The shared parts such as the database are stopped after them, as in a
  // normal end.
  EXPECT_EQ(app.stopped_services(), expected_stops(app.started_services()));
}

TEST_F(MainApplicationTest, ABadSettingReturnsTwoWithOneLineNamingTheKey) {
  auto o = options();
  o.start.settings["relay.shutdown.pause.ms"] = "soon";
  MainApplication app(std::move(o));
  EXPECT_EQ(app.run(), MainApplication::kExitBadConfiguration);
  // This refusal is read from the error stream, not from the log buffer as in the tests above.
  // Settings passed in the options count as given on the command line, and the single newline
  // shows that nothing else was written.
  const std::string err = err_.str();
  EXPECT_NE(err.find("relay.shutdown.pause.ms"), std::string::npos) << err;
  EXPECT_NE(err.find("the command line"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace pacenet::app
