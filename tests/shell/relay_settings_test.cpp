/*
 * Checks how settings are gathered from relay.properties and the command line, and how errors are
 * traced back to their source. RelaySettings::load() merges the two and remembers an origin for
 * each key; describe_error() later uses that origin to complete a message which a component raised
 * knowing only the key. The setting_value readers produce such messages, and their "setting <key>:
 * " prefix is the form that the two sides share.
 */
#include "shell/relay_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app_config.h"
#include "support/temp_dir.h"

namespace pacenet::app {
namespace {

class RelaySettingsTest : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::ofstream(dir_.path() / RelaySettings::kFileName) << text;
  }
  test::TempDir dir_;
};

TEST_F(RelaySettingsTest, TheCommandLineWinsOverTheFileAndEachValueKnowsWhereItCameFrom) {
  // Lines starting with # or ! are comments, and the blanks around the equals sign of web.enabled
  // belong to neither key nor value.
  write(
      "# a comment\n! another\nweb.enabled = false\nlink.address=device.local:51738\n"
      "cloud.base.url=https://a.example\n");
  const auto settings = RelaySettings::load(dir_.path(), {{"cloud.base.url", "https://b.example"}});
  EXPECT_TRUE(settings.file_found());
  // The whole map is compared, so a comment line taken for a key would show up as an extra entry.
  // For cloud.base.url the file's a.example has given way to b.example.
  EXPECT_EQ(settings.values(),
            (std::map<std::string, std::string>{{"cloud.base.url", "https://b.example"},
                                                {"link.address", "device.local:51738"},
                                                {"web.enabled", "false"}}));
  EXPECT_EQ(settings.origin_of("web.enabled"), (dir_.path() / "relay.properties").string());
  EXPECT_EQ(settings.origin_of("cloud.base.url"), RelaySettings::kCommandLine);
}

TEST_F(RelaySettingsTest, ValuesAreTakenRawWithoutExpandingReferences) {
  write("cloud.key.file=${HOME}/key\n");
  // The reference comes back literally, so the value does not depend on the environment of the
  // process.
  EXPECT_EQ(RelaySettings::load(dir_.path(), {}).get("cloud.key.file"), "${HOME}/key");
}

TEST_F(RelaySettingsTest, AMissingFileIsNoError) {
  // Even the directory is missing here; the command line's values must still be there.
  const auto settings = RelaySettings::load(dir_.path() / "absent", {{"web.enabled", "true"}});
  EXPECT_FALSE(settings.file_found());
  EXPECT_EQ(settings.get("web.enabled"), "true");
  // A key set nowhere gives nullopt, which a caller can tell from a key set to an empty value.
  EXPECT_EQ(settings.get("console.enabled"), std::nullopt);
}

TEST_F(RelaySettingsTest, AFileThatCannotBeReadNamesTheFile) {
  // A directory under the file's name exists but cannot be read as text, whatever rights the test
  // runs with. It must be an error, unlike a missing file.
  std::filesystem::create_directory(dir_.path() / RelaySettings::kFileName);
  try {
    RelaySettings::load(dir_.path(), {});
    FAIL() << "a directory was read as the properties file";
  } catch (const RelaySettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("relay.properties"), std::string::npos) << e.what();
  }
}

TEST_F(RelaySettingsTest, AComponentErrorIsToldWithTheFileOrTheCommandLineThatHoldsTheKey) {
  write("web.enabled=maybe\n");
  const auto settings = RelaySettings::load(dir_.path(), {{"console.enabled", "perhaps"}});
  const std::string file = (dir_.path() / "relay.properties").string();
  // The key is found in the message itself: web.enabled was set in the file and console.enabled on
  // the command line, so the same call adds a different origin to each.
  EXPECT_EQ(settings.describe_error("setting web.enabled: 'maybe' is not true or false"),
            "setting web.enabled: 'maybe' is not true or false (in " + file + ")");
  EXPECT_EQ(settings.describe_error("setting console.enabled: bad"),
            "setting console.enabled: bad (in the command line)");
  // An error that names no key still names the file.
  EXPECT_EQ(settings.describe_error("no key here"), "no key here (configuration " + file + ")");
}

TEST(SettingValue, ReadersRefuseWhatIsNotOfTheirKindNamingTheKey) {
  using namespace setting_value;
  EXPECT_TRUE(read_bool("k", "true"));
  EXPECT_FALSE(read_bool("k", "false"));
  EXPECT_EQ(read_int("k", "-3", -5, 5), -3);
  EXPECT_EQ(read_millis("k", "2000"), runtime::Millis(2000));
  // The last argument says whether port 0 is allowed: "0" is read here with true and refused below
  // with false.
  EXPECT_EQ(read_port("k", "0", true), 0);
  EXPECT_EQ(read_port("k", "65535", false), 65535);

  // Each call breaks one rule: booleans are exact and in lower case, numbers must use up the whole
  // text, and ranges hold. "101" is just above 100, and "65536" is refused even where port 0 is
  // allowed.
  const std::function<void()> bad[] = {
      [] { read_bool("the.key", "yes"); },        [] { read_bool("the.key", "TRUE"); },
      [] { read_int("the.key", "12x", 0, 100); }, [] { read_int("the.key", "", 0, 100); },
      [] { read_int("the.key", "101", 0, 100); }, [] { read_millis("the.key", "-1"); },
      [] { read_port("the.key", "0", false); },   [] { read_port("the.key", "65536", true); },
      [] { read_millis("the.key", "1.5"); },
  };
  for (const auto& call : bad) {
    try {
      call();
      // Records the failure without leaving the loop, so the remaining bad values are still tried.
      ADD_FAILURE() << "a bad value was taken";
    } catch (const AppConfigError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("setting the.key: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace pacenet::app
