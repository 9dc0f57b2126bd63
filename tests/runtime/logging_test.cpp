/*
 * Configures logging from property files, writes through named loggers, and checks what reaches
 * the log file or the console. Logging is global state, so each fixture stops it again after its
 * test, and tests stop it themselves before they read a log file. Console output is caught through
 * a replaceable sink. The last test stands apart and checks how standard error is recognised as
 * the journal, using an environment variable.
 */
#include "runtime/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pacenet::runtime {
namespace {

// The temporary stream is closed at the end of the statement, so the text is on disk before
// configure reads it.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Gives an empty string if the file is missing, which makes a later search for text fail with a
// clear message.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoggingSetupTest : public ::testing::Test {
 protected:
  // Also runs after a failed assertion, and before dir_ is destroyed, so no log file is open when
  // the directory goes.
  void TearDown() override { LoggingSetup::stop(); }
  test::TempDir dir_;
};

TEST_F(LoggingSetupTest, FileChannelWritesUnderTheGivenLogsDirWithLevelsPerLogger) {
  const auto properties = dir_.path() / "logging.properties";
  write_file(properties,
             "logging.loggers.root.channel = file\n"
             "logging.loggers.root.level = information\n"
             "logging.loggers.traffic.name = test.traffic\n"
             "logging.loggers.traffic.level = trace\n"
             "logging.channels.file.class = FileChannel\n"
             "logging.channels.file.path = ${relay.logs.dir}/relay.log\n"
             "logging.channels.file.formatter = line\n"
             "logging.formatters.line.class = PatternFormatter\n"
             "logging.formatters.line.pattern = [%p] %s: %t\n");
  // Neither deep nor logs exists yet, so they have to be created before the log can be written.
  const auto logs = dir_.path() / "deep" / "logs";
  // The map supplies the value for ${relay.logs.dir} in the file.
  LoggingSetup::configure(properties, {{"relay.logs.dir", logs.string()}});

  get_logger("test.general").information("relay started");
  get_logger("test.general").debug("hidden below information");
  // The file gives this logger a level of its own but no channel, so the trace message must pass
  // and go out through the root's channel.
  get_logger("test.traffic").trace("8E00");
  LoggingSetup::stop();
  get_logger("test.general").error("after stop: goes nowhere");

  const std::string text = read_file(logs / "relay.log");
  EXPECT_NE(text.find("[Information] test.general: relay started"), std::string::npos) << text;
  EXPECT_NE(text.find("[Trace] test.traffic: 8E00"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_EQ(text.find("after stop"), std::string::npos) << text;
}

TEST_F(LoggingSetupTest, BadFileNamesItselfAndMissingFileFallsBackToTheConsole) {
  const auto properties = dir_.path() / "logging.properties";
  write_file(properties,
             "logging.loggers.root.channel = nowhere\n"
             "logging.channels.nowhere.class = NoSuchChannel\n");
  try {
    LoggingSetup::configure(properties);
    FAIL() << "an unknown channel class must stop the start";
  } catch (const LoggingError& e) {
    // The message has to contain the path of the faulty file, so that a failed start can be traced
    // to it.
    EXPECT_NE(std::string(e.what()).find(properties.string()), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(LoggingSetup::configure(dir_.path() / "absent.properties"));
  EXPECT_NE(get_logger("test.general").getChannel(), nullptr);
}

TEST_F(LoggingSetupTest, DefaultConfigurationOfTheRepositoryApplies) {
  const auto logs = dir_.path() / "logs";
  LoggingSetup::configure(std::filesystem::path(PACENET_SOURCE_DIR) / "config/logging.properties",
                          {{"relay.logs.dir", logs.string()}});
  get_logger("test.general").warning("default configuration works");
  LoggingSetup::stop();
  EXPECT_NE(read_file(logs / "pacenet-relay.log").find("default configuration works"),
            std::string::npos);
}

// The console lines of a configuration, taken through the console sink.
class ConsoleLinesTest : public LoggingSetupTest {
 protected:
  // The sink is in place before the test body configures logging. It locks because lines() reads
  // the same vector.
  ConsoleLinesTest() {
    LoggingSetup::set_console_sink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      return true;
    });
  }
  // The sink holds a pointer to this fixture and has to be removed before the fixture is gone.
  // TearDown has stopped logging by then.
  ~ConsoleLinesTest() override { LoggingSetup::set_console_sink({}); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

TEST_F(ConsoleLinesTest, ForTheJournalEveryConsoleLineStartsWithItsSyslogPriorityAndHasNoTime) {
  const std::filesystem::path shipped =
      std::filesystem::path(PACENET_SOURCE_DIR) / "config/logging.properties";
  const auto own = dir_.path() / "logging.properties";
  // A console channel with a pattern of its own, and a colour console that formats too.
  write_file(own,
             "logging.loggers.root.channel = splitter\n"
             "logging.channels.splitter.class = SplitterChannel\n"
             "logging.channels.splitter.channels = plain, colour\n"
             "logging.channels.plain.class = ConsoleChannel\n"
             "logging.channels.plain.pattern = %Y-%m-%d %H:%M:%S %p %s: %t\n"
             "logging.channels.colour.class = ColorConsoleChannel\n"
             "logging.channels.colour.enableColors = true\n"
             "logging.channels.colour.formatter = line\n"
             "logging.formatters.line.class = PatternFormatter\n"
             "logging.formatters.line.pattern = %H:%M:%S %q %t\n");
  // Covers the shipped file, one whose two console channels format differently, and a missing one
  // that falls back to the console.
  for (const auto& file : {shipped, own, dir_.path() / "absent.properties"}) {
    SCOPED_TRACE(file.string());
    {
      std::lock_guard lock(mutex_);
      // The sink keeps collecting across rounds, so each one has to start empty.
      lines_.clear();
    }
    LoggingOptions options;
    options.journal = true;
    // Lets every level through, whatever level the file sets for the root.
    options.root_level = "trace";
    LoggingSetup::configure(file, {{"relay.logs.dir", (dir_.path() / "logs").string()}}, options);
    auto& log = get_logger("test.journal");
    log.critical("c");
    log.error("e");
    log.warning("w");
    log.notice("n");
    log.information("i");
    log.debug("d");
    log.trace("t");
    log.error("two\nlines");
    LoggingSetup::stop();
    // Syslog runs from 2 for critical to 7 for debug. It has nothing below debug, so trace shares
    // 7.
    std::vector<std::string> wanted = {
        "<2>test.journal: c", "<3>test.journal: e", "<4>test.journal: w", "<5>test.journal: n",
        "<6>test.journal: i", "<7>test.journal: d", "<7>test.journal: t",
        // The journal takes each line on its own.
        "<3>test.journal: two\n<3>lines"};
    std::vector<std::string> got;
    for (const auto& line : lines()) {
      // Keeps only this test's logger. The two-line message reaches the sink as one string, so its
      // second line is not lost here.
      if (line.find("test.journal") != std::string::npos) got.push_back(line);
    }
    if (file == own) {  // two console channels: each line twice
      std::vector<std::string> twice;
      // Each message goes to both channels before the next one is logged, so the copies stand side
      // by side.
      for (const auto& line : wanted) twice.insert(twice.end(), {line, line});
      wanted = twice;
    }
    EXPECT_EQ(got, wanted);
  }
  // The log file keeps its own format with the time.
  const std::string text = read_file(dir_.path() / "logs" / "pacenet-relay.log");
  // Comes from the round with the shipped file, as the test's own file defines no file channel.
  EXPECT_NE(text.find(" W test.journal: w"), std::string::npos) << text;
}

TEST_F(ConsoleLinesTest, TheRootLevelOfTheOptionsWinsOverTheFile) {
  const std::filesystem::path shipped =
      std::filesystem::path(PACENET_SOURCE_DIR) / "config/logging.properties";
  LoggingOptions options;
  options.root_level = "warning";
  LoggingSetup::configure(shipped, {{"relay.logs.dir", (dir_.path() / "logs").string()}}, options);
  get_logger("test.level").information("hidden");
  get_logger("test.level").warning("shown");
  // Configures again without stopping first, so the new level must replace the old one.
  options.root_level = "debug";
  LoggingSetup::configure(shipped, {{"relay.logs.dir", (dir_.path() / "logs").string()}}, options);
  get_logger("test.level").debug("detail");
  LoggingSetup::stop();
  const auto got = lines();
  // Two lines, because the information message was below the warning level in force at the time.
  ASSERT_EQ(got.size(), 2u);
  // Not for the journal: the file's pattern with the time and the level's letter.
  EXPECT_NE(got[0].find(" W test.level: shown"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(" D test.level: detail"), std::string::npos) << got[1];

  // An unknown level name must stop the start and not be quietly ignored.
  options.root_level = "loud";
  EXPECT_THROW(LoggingSetup::configure(shipped, {}, options), LoggingError);
}

TEST_F(LoggingSetupTest, LogFilesAreNotForOtherUsers) {
  const auto logs = dir_.path() / "logs";
  LoggingSetup::configure(std::filesystem::path(PACENET_SOURCE_DIR) / "config/logging.properties",
                          {{"relay.logs.dir", logs.string()}});
  get_logger("test.general").warning("a line");
  LoggingSetup::stop();
  const auto mode = std::filesystem::status(logs / "pacenet-relay.log").permissions();
  // Other users get no permission bits at all. The group must not write, while its right to read
  // is left open here.
  EXPECT_EQ(mode & std::filesystem::perms::others_all, std::filesystem::perms::none);
  EXPECT_EQ(mode & std::filesystem::perms::group_write, std::filesystem::perms::none);
}

TEST(LoggingJournalStream, StderrIsTheJournalOnlyWhenJournalStreamNamesIt) {
  struct stat info {};
  ASSERT_EQ(::fstat(STDERR_FILENO, &info), 0);
  // systemd sets JOURNAL_STREAM to the device and inode numbers of the stream, joined by a colon.
  const std::string own = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  // The same device with the next inode number, so comparing only the device would wrongly match.
  const std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
  const char* before = std::getenv("JOURNAL_STREAM");
  // Copied because changing the environment may invalidate the pointer from getenv. Afterwards,
  // before is only tested for null.
  const std::string saved = before ? before : "";
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(LoggingSetup::stderr_is_journal());
  ::setenv("JOURNAL_STREAM", own.c_str(), 1);
  EXPECT_TRUE(LoggingSetup::stderr_is_journal());
  // Set by a parent whose stderr went to the journal, but ours is elsewhere now.
  ::setenv("JOURNAL_STREAM", other.c_str(), 1);
  EXPECT_FALSE(LoggingSetup::stderr_is_journal());
  ::setenv("JOURNAL_STREAM", "garbage", 1);
  EXPECT_FALSE(LoggingSetup::stderr_is_journal());
  // Tells a variable that was unset from one that was empty, and restores it for later tests in
  // this process.
  if (before) {
    ::setenv("JOURNAL_STREAM", saved.c_str(), 1);
  } else {
    ::unsetenv("JOURNAL_STREAM");
  }
}

}  // namespace
}  // namespace pacenet::runtime
