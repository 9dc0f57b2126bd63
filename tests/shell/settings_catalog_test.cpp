/*
 * Keeps the documentation of the settings in step with the code that reads them. The first test
 * builds a small catalog by hand to fix the rules of lookup; the others walk through
 * relay_settings_catalog() and compare each key and default with the help text, the properties
 * text, the shipped file and the configuration reader. A setting that is added or given a new
 * default therefore has to change in all these places together.
 */
#include "shell/settings_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/relay_services.h"

namespace pacenet::app {
namespace {

TEST(SettingsCatalog, FindsTheKeysThatNothingReadsAndHonoursPrefixes) {
  SettingsCatalog catalog;
  // Each entry holds a key, its default and its description. A key ending in .* stands for all
  // keys with that prefix.
  catalog.add("A", {{"web.enabled", "true", "web"}, {"ops.user.*", "", "operator users"}});
  catalog.add("B", {{"web.enabled", "false", "again"}, {"link.address", "", "device"}});
  EXPECT_TRUE(catalog.knows("ops.user.alice"));
  // Something must follow the prefix, so "ops.user." alone is unknown, and "ops.users" does not
  // match because the dot belongs to the prefix.
  EXPECT_FALSE(catalog.knows("ops.user."));
  EXPECT_FALSE(catalog.knows("ops.users"));
  // The two misspelt keys come back in alphabetical order, not in the order given here.
  EXPECT_EQ(catalog.unknown_keys({{"web.enabled", "true"},
                                  {"web.enabld", "true"},
                                  {"link.address", "x"},
                                  {"ops.user.bob", "x"},
                                  {"cloud.base.ulr", "x"}}),
            (std::vector<std::string>{"cloud.base.ulr", "web.enabld"}));
  // A key documented twice keeps its first documentation.
  ASSERT_NE(catalog.find("web.enabled"), nullptr);
  EXPECT_EQ(catalog.find("web.enabled")->default_text, "true");
  // Section B loses its second web.enabled and keeps only link.address.
  EXPECT_TRUE(catalog.sections()[1].keys.size() == 1);
}

TEST(SettingsCatalog, HelpAndThePropertiesTextListEveryKeyWithItsDefault) {
  const SettingsCatalog catalog = relay_settings_catalog();
  const std::string help = catalog.help_text();
  const std::string properties = catalog.properties_text();
  std::size_t keys = 0;
  for (const auto& section : catalog.sections()) {
    for (const auto& doc : section.keys) {
      ++keys;
      // The newline is part of the search, so a default that is merely the beginning of the
      // printed one does not pass: "=1" would not match "=10".
      EXPECT_NE(help.find("--" + doc.key + "=" + doc.default_text + "\n"), std::string::npos)
          << doc.key;
      // Compares presence with in_file, so a key kept out of the file must be absent, not just a
      // file key present.
      EXPECT_EQ(properties.find("#" + doc.key + "=" + doc.default_text + "\n") != std::string::npos,
                section.in_file)
          << doc.key;
    }
  }
  // Without a lower bound, an empty catalog would pass the loops above with nothing checked.
  EXPECT_GT(keys, 20u);
}

TEST(SettingsCatalog, TheShippedRelayPropertiesListsEveryKeyAtItsDefault) {
  std::ifstream in(std::string(PACENET_SOURCE_DIR) + "/config/relay.properties");
  ASSERT_TRUE(in);
  std::ostringstream text;
  text << in.rdbuf();
  const SettingsCatalog catalog = relay_settings_catalog();
  for (const auto& section : catalog.sections()) {
    if (!section.in_file) continue;
    for (const auto& doc : section.keys) {
      // The leading newline ties the match to the start of a line, so a key mentioned in running
      // text does not count.
      EXPECT_NE(text.str().find("\n#" + doc.key + "=" + doc.default_text + "\n"), std::string::npos)
          << doc.key << " is missing from config/relay.properties or has another default";
    }
  }
}

TEST(SettingsCatalog, EveryDocumentedDefaultIsAcceptedByItsReader) {
  const SettingsCatalog catalog = relay_settings_catalog();
  std::map<std::string, std::string> values;
  for (const auto& section : catalog.sections()) {
    if (!section.in_file) continue;
    // Passing the defaults as explicit values makes the readers parse the documented text itself;
    // left unset, a wrong default in the catalog could go unnoticed.
    for (const auto& doc : section.keys) values[doc.key] = doc.default_text;
  }
  // The directory does not exist, so no properties file can add to or replace these values.
  RelaySettings settings = RelaySettings::load("/nonexistent", values);
  EXPECT_NO_THROW(read_configuration("/nonexistent", "/nonexistent-db", settings));
}

}  // namespace
}  // namespace pacenet::app
