/*
 * Parses lists of start arguments and checks the directories taken by default, the values given as
 * --key=value, and the exception raised for malformed text.
 */
#include "app/core/start_options.h"

#include <gtest/gtest.h>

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

TEST(StartOptionsTest, MalformedOptionsAreRejectedWithTheirText) {
  for (const std::string bad : {"--verbose", "config.dir=x", "--=x", "-v", "--config.dir=  "}) {
    SCOPED_TRACE(bad);
    try {
      StartOptions::parse({bad});
      ADD_FAILURE() << "accepted";
    } catch (const StartOptionsError& e) {
      // Two inputs, config.dir=x and -v, hold no double dash, so there the message's own wording
      // must supply it.
      EXPECT_NE(std::string(e.what()).find("--"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace pacenet::app
