// The real relay binary: first start, single instance, configuration errors, shutdown on SIGTERM.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/stored_settings.h"
#include "e2e/relay_fixture.h"

namespace pacenet::test {
namespace {

using RelayLifecycle = RelayFixture;

TEST_F(RelayLifecycle, FirstStartMakesItsDirectoriesAndSigtermStopsItWithStatusZero) {
  ASSERT_FALSE(std::filesystem::exists(config_dir()));
  ASSERT_FALSE(std::filesystem::exists(database_dir()));
  // The real pause before the services stop: the whole shutdown still takes a few seconds only.
  auto relay = start_relay({"--relay.shutdown.pause.ms=2000"});
  EXPECT_TRUE(std::filesystem::is_regular_file(config_dir() / "relay.properties"));
  EXPECT_TRUE(std::filesystem::is_regular_file(database_dir() / "pacenet-relay.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(database_dir() / "pacenet-relay.lock"));

  const auto asked = std::chrono::steady_clock::now();
  relay->signal(SIGTERM);
  EXPECT_EQ(relay->wait_exit(10s), 0) << relay->output();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_NE(relay->output().find(kStopped), std::string::npos) << relay->output();
  // Every thread was joined: a sanitizer report or a crash would show here.
  EXPECT_EQ(relay->output().find("ERROR: "), std::string::npos) << relay->output();
}

TEST_F(RelayLifecycle, StoredSettingsTakeTheirFirstValueFromTheConfigurationOnly) {
  auto relay = start_relay({"--cloud.upload.page.size=7"});
  EXPECT_NE(relay->output().find("page size 7"), std::string::npos) << relay->output();
  stop_relay(*relay);
  {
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
  RelayProcess relay(args());
  ASSERT_TRUE(relay.await_output("Starting the services", kDeadline)) << relay.output();
  relay.signal(SIGTERM);
  EXPECT_EQ(relay.wait_exit(kDeadline), 0) << relay.output();
  EXPECT_NE(relay.output().find(kStopped), std::string::npos) << relay.output();
}

TEST_F(RelayLifecycle, SigintStopsItToo) {
  auto relay = start_relay();
  relay->signal(SIGINT);
  EXPECT_EQ(relay->wait_exit(kDeadline), 0) << relay->output();
}

TEST_F(RelayLifecycle, ASecondCopyExitsAtOnceWithStatusZero) {
  auto first = start_relay();
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const TempDir other;
  const Case cases[] = {
      // The same properties file and port while the first holds it.
      {"same configuration", {}},
      // Another configuration and port on the same database: the lock file stops it.
      {"same database",
       {"--config.dir=" + (other.path() / "config").string(),
        "--relay.instance.port=" + std::to_string(free_port())}},
  };
  for (const Case& c : cases) {
    RelayProcess second(args(c.extra));
    EXPECT_EQ(second.wait_exit(kDeadline), 0) << c.name << "\n" << second.output();
    EXPECT_NE(second.output().find(kAlreadyRunning), std::string::npos) << c.name << "\n"
                                                                        << second.output();
    EXPECT_EQ(second.output().find(kRunning), std::string::npos) << c.name;
  }
  // The first copy was left alone.
  EXPECT_FALSE(first->wait_exit(0ms).has_value());
  stop_relay(*first);
}

TEST_F(RelayLifecycle, BadSettingsStopTheStartWithOneLineNamingTheKeyAndWhereItIs) {
  std::filesystem::create_directories(config_dir());
  std::ofstream(config_dir() / "relay.properties") << "cloud.upload.retry.age.ms = soon\n";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string key;
    std::string where;
  };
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
    EXPECT_EQ(relay.wait_exit(kDeadline), 2) << c.name << "\n" << relay.output();
    const std::string out = relay.output();
    EXPECT_NE(out.find(c.key), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.where), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << "\n" << out;
  }
  // Nothing was opened.
  EXPECT_FALSE(std::filesystem::exists(database_dir() / "pacenet-relay.db"));
}

TEST_F(RelayLifecycle, ABlankConfigurationDirectoryMeansTheWorkingDirectory) {
  const TempDir work;
  auto a = args();
  for (auto& arg : a) {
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
  auto relay = start_relay({"--cloud.base.ulr=https://typo.example"});
  EXPECT_NE(relay->output().find("Unknown setting cloud.base.ulr"), std::string::npos)
      << relay->output();
  stop_relay(*relay);
}

TEST_F(RelayLifecycle, AStartFailureIsShownAndExitsNonZero) {
  // The database directory is a file: the database cannot be opened.
  std::ofstream(dir_.path() / "database") << "not a directory";
  RelayProcess relay(args());
  EXPECT_EQ(relay.wait_exit(kDeadline), 1) << relay.output();
  EXPECT_NE(relay.output().find("cannot start"), std::string::npos) << relay.output();
}

}  // namespace
}  // namespace pacenet::test
