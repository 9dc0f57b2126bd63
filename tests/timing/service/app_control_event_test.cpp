#include "timing/service/app_control_event.h"

#include <gtest/gtest.h>

#include <string_view>

#include "timing/model/enum_table.h"

namespace pacenet::timing {
namespace {

TEST(AppControlKindTest, HasTheFifteenKindsInTheirFixedOrder) {
  constexpr std::string_view kNames[] = {
      "LINK_ENABLED_CHANGED", "CLOUD_STATE_A",    "CLOUD_STATE_B",  "LINK_DATA_A",
      "LINK_DATA_B",          "VERSION_CHECKED",  "EXIT",           "SHUTDOWN",
      "RESERVED_8",           "SELECTION_FAILED", "SELECTION_DONE", "SELECTION_CLEARED",
      "LINK_DATA_C",          "LINK_DATA_D",      "CLOUD_REPLY",
  };
  const auto all = enum_all<AppControlKind>();
  ASSERT_EQ(all.size(), std::size(kNames));
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(enum_name(all[i]), kNames[i]) << i;
  EXPECT_EQ(enum_from_name<AppControlKind>("EXIT"), AppControlKind::kExit);
  EXPECT_EQ(enum_code(AppControlKind::kShutdown), 7);
}

TEST(AppControlEventTest, CarriesItsKindAndComparesByIt) {
  constexpr AppControlEvent exit(AppControlKind::kExit);
  static_assert(exit.kind() == AppControlKind::kExit);
  EXPECT_EQ(exit, AppControlEvent(AppControlKind::kExit));
  EXPECT_NE(exit, AppControlEvent(AppControlKind::kShutdown));
}

}  // namespace
}  // namespace pacenet::timing
