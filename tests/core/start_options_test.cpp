/*
 * Checks how StartOptions::parse sorts command-line arguments into directories, the version flag
 * and a map of settings, and that malformed ones raise StartOptionsError.
 */
#include "core/start_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pacenet::app {
namespace {

TEST(StartOptionsTest, DefaultsAndOverrides) {
  const StartOptions defaults = StartOptions::parse({});
  EXPECT_EQ(defaults.config_dir, "config");
  EXPECT_EQ(defaults.database_dir, "database");
  EXPECT_EQ(defaults.logs_dir, "logs");
  EXPECT_FALSE(defaults.show_version);

  const StartOptions given = StartOptions::parse(
      {"--config.dir=/etc/relay", "--database.dir=db", "--version", "--link.host=10.0.0.5=x"});
  EXPECT_EQ(given.config_dir, "/etc/relay");
  EXPECT_EQ(given.database_dir, "db");
  EXPECT_TRUE(given.show_version);
  EXPECT_EQ(given.settings.at("link.host"), "10.0.0.5=x");
}

TEST(StartOptionsTest, AKeyAndItsValueMayBeTwoArguments) {
  // An empty argument counts as a value, so link.address is present and "". The --version after it
  // is still read as a flag.
  const StartOptions given = StartOptions::parse(
      {"--web.port", "9000", "--config.dir", "/etc/relay", "--link.address", "", "--version"});
  EXPECT_EQ(given.settings.at("web.port"), "9000");
  EXPECT_EQ(given.config_dir, "/etc/relay");
  EXPECT_EQ(given.settings.at("link.address"), "");
  EXPECT_TRUE(given.show_version);
}

TEST(StartOptionsTest, MalformedOptionsAreRejectedWithTheirText) {
  const std::vector<std::vector<std::string>> cases = {
      {"--verbose"},
      {"config.dir=x"},
      {"--=x"},
      {"-v"},
      {"--config.dir=  "},
      // A key whose next argument is another option has no value.
      {"--web.port", "--version"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.front());
    try {
      StartOptions::parse(bad);
      ADD_FAILURE() << "accepted";
    } catch (const StartOptionsError& e) {
      // The message must name the option up to its '=': "--config.dir" for the blank directory.
      // Without an '=' find gives npos and substr keeps the whole argument, as for "-v".
      const std::string option = bad.front().substr(0, bad.front().find('='));
      EXPECT_NE(std::string(e.what()).find(option), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace pacenet::app
