#include "runtime/logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace pacenet::runtime {
namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoggingSetupTest : public ::testing::Test {
 protected:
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
  const auto logs = dir_.path() / "deep" / "logs";
  LoggingSetup::configure(properties, {{"relay.logs.dir", logs.string()}});

  get_logger("test.general").information("relay started");
  get_logger("test.general").debug("hidden below information");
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

}  // namespace
}  // namespace pacenet::runtime
