// The real relay binary: first start, single instance, configuration errors, shutdown on SIGTERM.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/stored_settings.h"
#include "e2e/relay_fixture.h"

namespace pacenet::test {
namespace {

using RelayLifecycle = RelayFixture;

// Counts matches so that a test can tell one message from a repeated one, where a plain find would
// only show that it is there. The search goes on one character after the start of the last match,
// so overlapping matches count too: "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Neither directory may exist beforehand, or finding the files afterwards would prove nothing
// about the first start.
TEST_F(RelayLifecycle, FirstStartMakesItsDirectoriesAndSigtermStopsItWithStatusZero) {
  ASSERT_FALSE(std::filesystem::exists(config_dir()));
  ASSERT_FALSE(std::filesystem::exists(database_dir()));
  // The real pause before the services stop: the shutdown still ends on its own after it.
  auto relay = start_relay({"--relay.shutdown.pause.ms=2000"});
  EXPECT_TRUE(std::filesystem::is_regular_file(config_dir() / "relay.properties"));
  EXPECT_TRUE(std::filesystem::is_regular_file(database_dir() / "pacenet-relay.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(database_dir() / "pacenet-relay.lock"));

  relay->signal(SIGTERM);
  // wait_exit gives an empty optional when the deadline passes and 128 plus the signal number when
  // a signal ended the process. Comparing with 0 therefore fails on a hang as well as on a relay
  // that SIGTERM killed outright (128 + 15 = 143).
  EXPECT_EQ(relay->wait_exit(kDeadline), 0) << relay->output();
  EXPECT_NE(relay->output().find(kStopped), std::string::npos) << relay->output();
  // Every thread was joined: a sanitizer report or a crash would show here.
  EXPECT_EQ(relay->output().find("ERROR: "), std::string::npos) << relay->output();
}

TEST_F(RelayLifecycle, WhatTheFirstStartWritesIsNotForOtherUsers) {
  // The copied file keeps the mode it has in the source tree, which says nothing about the relay;
  // that is why the walk below passes over it.
  std::filesystem::create_directories(config_dir());
  std::filesystem::copy_file(
      std::filesystem::path(PACENET_SOURCE_DIR) / "config/logging.properties",
      config_dir() / "logging.properties");
  auto relay = start_relay();
  stop_relay(*relay);
  namespace fs = std::filesystem;
  using fs::perms;
  std::size_t files = 0;
  // The directory iterator throws when its directory is missing, so the run above must have left
  // all three behind, the logs included.
  for (const auto& top : {config_dir(), database_dir(), dir_.path() / "logs"}) {
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.path().filename() == "logging.properties") continue;  // the test's copy
      ++files;
      // Group read is still allowed here: 0640 and 0750 pass, while 0660 fails on group write and
      // 0644 on the bits for others. Subdirectories are checked and counted like files.
      const perms mode = entry.status().permissions();
      EXPECT_EQ(mode & perms::others_all, perms::none) << entry.path();
      EXPECT_EQ(mode & perms::group_write, perms::none) << entry.path();
    }
  }
  // Without a lower bound the loop would also pass on empty directories, having checked nothing.
  EXPECT_GE(files, 6u);
  // Passwords, keys and every record: the owner's alone.
  for (const auto& file :
       {config_dir() / "relay.properties", config_dir() / "cloud-token.key",
        config_dir() / "ssh-console-password.txt", database_dir() / "pacenet-relay.db"}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    // Stricter than the walk above: 0640 passed there and fails here, 0600 passes both.
    EXPECT_EQ(fs::status(file).permissions() & (perms::group_all | perms::others_all), perms::none)
        << file;
  }
}

// Three runs that differ in one thing at a time: a readable settings file with a password, the
// same file closed to others, and a separate password file that others may read.
TEST_F(RelayLifecycle, ASettingsFileWithAPasswordThatOthersMayReadIsWarnedAbout) {
  std::filesystem::create_directories(config_dir());
  const auto file = config_dir() / "relay.properties";
  std::ofstream(file) << "database.password = not-for-others\n";
  // Set explicitly, because the mode of a file made by a stream depends on the umask of whoever
  // runs the test.
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  auto relay = start_relay();
  stop_relay(*relay);
  const std::string out = relay->output();
  EXPECT_EQ(count_of(out, file.string() + " holds a password and other users can read it"), 1)
      << out;
  EXPECT_NE(out.find("chmod 600 " + file.string()), std::string::npos) << out;
  // The warning may name the file but must not repeat the password found in it.
  EXPECT_EQ(out.find("not-for-others"), std::string::npos) << out;

  // The content stays as it was, so the missing warning in the next run can only come from the
  // changed mode.
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  // The new relay is started before the assignment destroys the old process object. The earlier
  // run must have ended by then, or this one would be turned away as a second copy.
  relay = start_relay();
  stop_relay(*relay);
  EXPECT_EQ(relay->output().find("holds a password"), std::string::npos) << relay->output();

  // A password file of its own, readable by others.
  std::ofstream(file) << "";
  // The settings file has just been emptied and keeps its mode 0600, which leaves this file as the
  // one to warn about.
  const auto password = config_dir() / "db-password.txt";
  std::ofstream(password) << "not-for-others\n";
  std::filesystem::permissions(password, std::filesystem::perms(0644));
  // The option holds a bare file name, yet the warning is expected to show the path under the
  // configuration directory: that is where a relative name is looked up.
  relay = start_relay({"--database.password.file=db-password.txt"});
  stop_relay(*relay);
  EXPECT_EQ(count_of(relay->output(), password.string() + " holds a password"), 1)
      << relay->output();
}

TEST_F(RelayLifecycle, HelpAndVersionMakeNothing) {
  for (const char* option : {"--help", "--version"}) {
    // Started without args(), so no option says where the directories belong, and in the test's
    // own directory, where relative ones would appear.
    RelayProcess relay({option}, dir_.path().string());
    EXPECT_EQ(relay.wait_exit(kDeadline), 0) << option << "\n" << relay.output();
  }
  for (const char* made : {"config", "database", "logs"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / made)) << made;
  }
}

TEST_F(RelayLifecycle, OnTheJournalsStreamConsoleLinesCarryTheirPriorityAndNoTime) {
  {
    // Refused before logging is set up: the one line is an error all the same.
    RelayProcess refused(args({"--log.format=journal", "--link.address=127.0.0.1:abc"}));
    EXPECT_EQ(refused.wait_exit(kDeadline), 2) << refused.output();
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test:
    // nothing may come before the priority. In the syslog levels 3 is an error and 4 a warning.
    EXPECT_EQ(refused.output().rfind("<3>pacenet-relay: setting link.address", 0), 0)
        << refused.output();
  }
  // Told by the environment, as under systemd; no option asks for it.
  auto relay = std::make_unique<RelayProcess>(args(), "", PACENET_RELAY_BINARY, true);
  ASSERT_TRUE(relay->await_output(kRunning, kDeadline)) << relay->output();
  stop_relay(*relay);
  std::istringstream lines(relay->output());
  std::size_t count = 0;
  bool warning = false;
  for (std::string line; std::getline(lines, line);) {
    ++count;
    // The length is tested first and guards the indexing after it. An empty line fails, and so
    // does a bare "<6>" with no text, so a message that spans lines needs the prefix on each of
    // them.
    ASSERT_TRUE(line.size() > 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' &&
                line[2] == '>')
        << line;
    // "No timing device configured" is a warning.
    if (line.find("No timing device") != std::string::npos) warning = line.rfind("<4>", 0) == 0;
  }
  // Keeps the loop from passing on little or no output.
  EXPECT_GT(count, 5u);
  EXPECT_TRUE(warning) << relay->output();
}

// One setting goes through three values: 7 from the first command line is stored, 9 is written to
// the database between the runs, and the second start must use 9 although its command line says 5.
TEST_F(RelayLifecycle, StoredSettingsTakeTheirFirstValueFromTheConfigurationOnly) {
  auto relay = start_relay({"--cloud.upload.page.size=7"});
  EXPECT_NE(relay->output().find("page size 7"), std::string::npos) << relay->output();
  stop_relay(*relay);
  {
    // The block ends the test's own use of the database before the relay is started on it again.
    auto pool = open_database();
    app::StoredSettings stored(*pool);
    EXPECT_EQ(stored.get("cloud.upload.page.size"), "7");
    EXPECT_EQ(stored.get("cloud.login.required"), "false");
    // Made on the first start, kept afterwards.
    EXPECT_FALSE(stored.get("cloud.installation.id").value_or("").empty());
    stored.set("cloud.upload.page.size", "9");  // an operator's change
  }
  relay = start_relay({"--cloud.upload.page.size=5"});
  EXPECT_NE(relay->output().find("page size 9"), std::string::npos) << relay->output();
  stop_relay(*relay);
}

TEST_F(RelayLifecycle, ASigtermDuringTheStartEndsItCleanly) {
  // Built directly, so that the test picks the moment: the signal goes out as soon as the services
  // begin to start, without waiting for kRunning.
  RelayProcess relay(args());
  ASSERT_TRUE(relay.await_output("Starting the services", kDeadline)) << relay.output();
  relay.signal(SIGTERM);
  EXPECT_EQ(relay.wait_exit(kDeadline), 0) << relay.output();
  EXPECT_NE(relay.output().find(kStopped), std::string::npos) << relay.output();
}

TEST_F(RelayLifecycle, SigintStopsItToo) {
  auto relay = start_relay();
  relay->signal(SIGINT);
  // A relay that did not handle SIGINT would give 128 + 2 = 130 here.
  EXPECT_EQ(relay->wait_exit(kDeadline), 0) << relay->output();
}

TEST_F(RelayLifecycle, ASecondCopyExitsAtOnceWithStatusZero) {
  auto first = start_relay();
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const TempDir other;
  const FixedPort other_port;
  // Each case leaves a different obstacle in the second copy's way, so neither check can hide the
  // failure of the other.
  const Case cases[] = {
      // The same properties file and port while the first holds it.
      {"same configuration", {}},
      // Another configuration and port on the same database: the lock file stops it.
      {"same database",
       {"--config.dir=" + (other.path() / "config").string(),
        "--relay.instance.port=" + other_port.text()}},
  };
  for (const Case& c : cases) {
    RelayProcess second(args(c.extra));
    // Status 0, because finding another copy at work is not treated as an error.
    EXPECT_EQ(second.wait_exit(kDeadline), 0) << c.name << "\n" << second.output();
    EXPECT_EQ(count_of(second.output(), kAlreadyRunning), 1) << c.name << "\n" << second.output();
    EXPECT_EQ(second.output().find(kRunning), std::string::npos) << c.name;
  }
  // The first copy was left alone.
  EXPECT_FALSE(first->wait_exit(0ms).has_value());
  // Stopped after both cases, since the first copy has to hold its port and its lock file while
  // each second copy tries to start.
  stop_relay(*first);
}

TEST_F(RelayLifecycle, BadSettingsStopTheStartWithOneLineNamingTheKeyAndWhereItIs) {
  std::filesystem::create_directories(config_dir());
  // This bad value is there for every case. The later cases override it with 60000 on the command
  // line, which beats the file, so that the error they add is the one reported.
  std::ofstream(config_dir() / "relay.properties") << "cloud.upload.retry.age.ms = soon\n";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string key;
    std::string where;
  };
  // Each case names the source that must appear in the message: the directory of the file or the
  // command line. The port 70000 is out of range because ports end at 65535.
  const Case cases[] = {
      {"value in the file", {}, "cloud.upload.retry.age.ms", config_dir().string()},
      {"value on the command line",
       {"--cloud.upload.retry.age.ms=60000", "--relay.instance.port=70000"},
       "relay.instance.port",
       "the command line"},
      {"impossible database address",
       {"--cloud.upload.retry.age.ms=60000", "--database.address=mysql:relay"},
       "database.address",
       "the command line"},
  };
  for (const Case& c : cases) {
    RelayProcess relay(args(c.extra));
    // Status 2 stands for an error in the configuration. The installed unit carries
    // RestartPreventExitStatus=2, so systemd does not keep restarting a relay that would fail the
    // same way again.
    EXPECT_EQ(relay.wait_exit(kDeadline), 2) << c.name << "\n" << relay.output();
    const std::string out = relay.output();
    EXPECT_NE(out.find(c.key), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.where), std::string::npos) << c.name << "\n" << out;
    // One newline means one line of output in total, with no log lines or second report around it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << "\n" << out;
  }
  // Nothing was opened.
  EXPECT_FALSE(std::filesystem::exists(database_dir() / "pacenet-relay.db"));
}

TEST_F(RelayLifecycle, WhatTheConfigurationCanFixStopsTheStartWithOneLineNamingTheKey) {
  // Taken by another program on the address the relay would listen on.
  Poco::Net::ServerSocket web_taker(Poco::Net::SocketAddress("127.0.0.1", 0));
  // Port 0 lets the system choose a free port. Both sockets stay open until the test ends, which
  // keeps the two ports taken through every case.
  Poco::Net::ServerSocket ssh_taker(Poco::Net::SocketAddress("127.0.0.1", 0));
  const auto garbage = dir_.path() / "garbage.pem";
  std::ofstream(garbage) << "this is no certificate\n";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string key;
  };
  const Case cases[] = {
      {"a link port that is no number", {"--link.address=127.0.0.1:abc"}, "link.address"},
      {"the key and its value as two arguments",
       {"--link.address", "127.0.0.1:abc"},
       "link.address"},
      {"a taken web port",
       {"--web.port=" + std::to_string(web_taker.address().port())},
       "web.port"},
      {"a taken SSH port",
       {"--ssh.port=" + std::to_string(ssh_taker.address().port())},
       "ssh.port"},
      {"a CA file without certificates", {"--cloud.ca.file=" + garbage.string()}, "cloud.ca.file"},
      {"a web user with an unknown role", {"--web.users=alice:ADMIN:secret"}, "web.users"},
  };
  for (const Case& c : cases) {
    // A pause this long would outlast the deadline: a failed start must not wait for it.
    auto a = args(c.extra);
    a.push_back("--relay.shutdown.pause.ms=600000");
    RelayProcess relay(a);
    EXPECT_EQ(relay.wait_exit(kDeadline), 2) << c.name << "\n" << relay.output();
    const std::string out = relay.output();
    // Exactly one report: an error caught at one level and printed again at another would make
    // this 2.
    EXPECT_EQ(count_of(out, "setting " + c.key), 1) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.key + ": "), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find("the command line"), std::string::npos) << c.name << "\n" << out;
    // The container's and the dialog's own words stay out of it.
    EXPECT_EQ(out.find("singleton"), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find("could not start"), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find(kRunning), std::string::npos) << c.name << "\n" << out;
  }
}

TEST_F(RelayLifecycle, ABlankConfigurationDirectoryMeansTheWorkingDirectory) {
  const TempDir work;
  auto a = args();
  for (auto& arg : a) {
    // The option is blanked in place, not left out, because an empty value is the case under test.
    if (arg.rfind("--config.dir=", 0) == 0) arg = "--config.dir=";
  }
  RelayProcess relay(a, work.path().string());
  ASSERT_TRUE(relay.await_output(kRunning, kDeadline)) << relay.output();
  EXPECT_TRUE(std::filesystem::is_regular_file(work.path() / "relay.properties"));
  EXPECT_NE(relay.output().find("using the working directory"), std::string::npos);
  relay.signal(SIGTERM);
  EXPECT_EQ(relay.wait_exit(kDeadline), 0) << relay.output();
}

TEST_F(RelayLifecycle, AnUnknownKeyIsAWarningThatNamesIt) {
  // The last two letters of the key are swapped on purpose. A misspelt key must not stop the
  // start, so the relay is expected to come up and then stop normally.
  auto relay = start_relay({"--cloud.base.ulr=https://typo.example"});
  EXPECT_NE(relay->output().find("Unknown setting cloud.base.ulr"), std::string::npos)
      << relay->output();
  stop_relay(*relay);
}

TEST_F(RelayLifecycle, AStartFailureIsShownAndExitsNonZero) {
  // The database directory is a file: the database cannot be opened.
  std::ofstream(dir_.path() / "database") << "not a directory";
  RelayProcess relay(args({"--relay.shutdown.pause.ms=600000"}));
  // Status 1, not 2: this failure is not reported as a bad setting. The ten-minute pause given
  // above must not be waited for here either.
  EXPECT_EQ(relay.wait_exit(kDeadline), 1) << relay.output();
  EXPECT_EQ(count_of(relay.output(), "cannot start"), 1) << relay.output();
}

}  // namespace
}  // namespace pacenet::test
