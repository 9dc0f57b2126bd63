#include "timing/model/local_time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace pacenet::timing {
namespace {

constexpr std::int64_t kHour = 3'600'000;
// 2024-03-31T01:00:00Z and 2024-10-27T01:00:00Z: central European summer time begins and ends.
constexpr std::int64_t kSummerStarts = 1'711'846'800'000;
constexpr std::int64_t kSummerEnds = 1'729'990'800'000;

LocalTimeZone central_europe() {
  return LocalTimeZone([](std::int64_t utc_ms) {
    return utc_ms >= kSummerStarts && utc_ms < kSummerEnds ? 2 * kHour : kHour;
  });
}

TEST(LocalTimeZoneTest, FixedOffsetConvertsBothWays) {
  const auto zone = LocalTimeZone::fixed(2 * kHour);
  EXPECT_EQ(zone.wall_to_utc(10 * kHour), 8 * kHour);
  EXPECT_EQ(zone.utc_to_wall(8 * kHour), 10 * kHour);
  EXPECT_EQ(LocalTimeZone::fixed(-5 * kHour).wall_to_utc(0), 5 * kHour);
}

TEST(LocalTimeZoneTest, WallTimesNextToAChangeOfOffsetUseTheOffsetInForceThen) {
  const auto zone = central_europe();
  // Spring: 01:30 local is still winter time (00:30Z), although 01:30Z is already summer.
  EXPECT_EQ(zone.wall_to_utc(kSummerStarts + kHour / 2), kSummerStarts - kHour / 2);
  EXPECT_EQ(zone.wall_to_utc(kSummerStarts + 2 * kHour + kHour / 2), kSummerStarts + kHour / 2);
  // 02:30 local does not occur that night: read with the winter offset.
  EXPECT_EQ(zone.wall_to_utc(kSummerStarts + kHour + kHour / 2), kSummerStarts + kHour / 2);
  // Autumn: 02:30 local occurs twice; the earlier instant (00:30Z, summer time) is taken.
  EXPECT_EQ(zone.wall_to_utc(kSummerEnds + kHour + kHour / 2), kSummerEnds - kHour / 2);
  // 03:30 local is winter time again (02:30Z).
  EXPECT_EQ(zone.wall_to_utc(kSummerEnds + 2 * kHour + kHour / 2), kSummerEnds + kHour + kHour / 2);
  for (const std::int64_t utc :
       {kSummerStarts - kHour, kSummerStarts + kHour, kSummerEnds + kHour}) {
    EXPECT_EQ(zone.wall_to_utc(zone.utc_to_wall(utc)), utc) << utc;
  }
}

TEST(LocalTimeZoneTest, SystemZoneFollowsTheProcessZone) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  const auto zone = LocalTimeZone::system();
  EXPECT_EQ(zone.offset_at(kSummerStarts - 1), kHour);
  EXPECT_EQ(zone.offset_at(kSummerStarts), 2 * kHour);
  EXPECT_EQ(zone.offset_at(kSummerEnds), kHour);
  EXPECT_EQ(zone.wall_to_utc(kSummerStarts + kHour / 2), kSummerStarts - kHour / 2);
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace pacenet::timing
