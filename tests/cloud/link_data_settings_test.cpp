/*
 * Checks how LinkDataSettings::from_settings() turns textual key/value pairs into the settings of
 * the link data store and its coordinator. The tests pass from an empty map, where defaults must
 * survive, through one valid value for each key, to values that must be refused with an
 * AppConfigError naming the key.
 */
#include "cloud/link_data_settings.h"

#include <gtest/gtest.h>

#include "core/app_config.h"

namespace pacenet::cloud {
namespace {

TEST(LinkDataSettingsTest, AbsentKeysKeepTheDefaultsAndEveryKeyIsDocumented) {
  const auto read = LinkDataSettings::from_settings({});
  EXPECT_EQ(read.store.max_pending, LinkDataStoreSettings{}.max_pending);
  EXPECT_EQ(read.coordinator.value_kind_code,
            timing::LinkDataCoordinatorSettings{}.value_kind_code);
  // These seven are the keys the next test sets, so a newly documented key has to raise this
  // number too.
  EXPECT_EQ(LinkDataSettings::documented_keys().size(), 7u);
}

TEST(LinkDataSettingsTest, ReadsEachKey) {
  const auto read = LinkDataSettings::from_settings({
      {LinkDataSettings::kBacklogMax, "5"},
      {LinkDataSettings::kBatchMax, "9"},
      {LinkDataSettings::kBatchWindow, "0"},
      {LinkDataSettings::kValueKind, "-3"},
      {LinkDataSettings::kSelectPrefix, "##"},
      {LinkDataSettings::kSelectMarker, "!"},
      {LinkDataSettings::kNormalizerMaxKeys, "7"},
  });
  EXPECT_EQ(read.store.max_pending, 5u);
  EXPECT_EQ(read.store.max_batch, 9u);
  // Zero is a valid window, while the bad list below has -1 refused.
  EXPECT_EQ(read.store.batch_window, std::chrono::microseconds(0));
  EXPECT_EQ(read.coordinator.value_kind_code, -3);
  EXPECT_EQ(read.coordinator.reserved_prefix, "##");
  EXPECT_EQ(read.coordinator.reserved_marker, "!");
  EXPECT_EQ(read.coordinator.normalizer.max_keys, 7u);
}

TEST(LinkDataSettingsTest, ABadValueNamesItsKey) {
  // Each pair is tried alone, so the error can only concern its own key. 3000000000 is a number,
  // but lies above 2147483647, the signed 32-bit maximum.
  const std::vector<std::pair<std::string, std::string>> bad{
      {LinkDataSettings::kBacklogMax, "0"},         {LinkDataSettings::kBacklogMax, "many"},
      {LinkDataSettings::kBatchMax, "0"},           {LinkDataSettings::kBatchWindow, "-1"},
      {LinkDataSettings::kValueKind, "3000000000"}, {LinkDataSettings::kSelectPrefix, ""},
      {LinkDataSettings::kSelectMarker, ""},        {LinkDataSettings::kNormalizerMaxKeys, "-1"},
  };
  for (const auto& [key, value] : bad) {
    try {
      LinkDataSettings::from_settings({{key, value}});
      ADD_FAILURE() << key << "=" << value << " was accepted";
    } catch (const app::AppConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace pacenet::cloud
