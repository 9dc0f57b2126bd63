#include "timing/model/race_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace pacenet::timing {
namespace {

struct Split {
  std::int64_t total_ms;
  std::int64_t days;
  int hours;
  int minutes;
  int seconds;
  int millis;
  std::string text;
};

TEST(RaceTimeTest, SplitsIntoPartsAndTextAtEveryUnitBoundary) {
  const Split cases[] = {
      {0, 0, 0, 0, 0, 0, "00:00:00.000"},
      {999, 0, 0, 0, 0, 999, "00:00:00.999"},
      {1'000, 0, 0, 0, 1, 0, "00:00:01.000"},
      {59'999, 0, 0, 0, 59, 999, "00:00:59.999"},
      {60'000, 0, 0, 1, 0, 0, "00:01:00.000"},
      {3'599'999, 0, 0, 59, 59, 999, "00:59:59.999"},
      {3'600'000, 0, 1, 0, 0, 0, "01:00:00.000"},
      {86'399'999, 0, 23, 59, 59, 999, "23:59:59.999"},
      {86'400'000, 1, 0, 0, 0, 0, "1d 00:00:00.000"},
      {90'061'001, 1, 1, 1, 1, 1, "1d 01:01:01.001"},
      {10 * 86'400'000LL + 5, 10, 0, 0, 0, 5, "10d 00:00:00.005"},
      {std::numeric_limits<std::int64_t>::max(), 106'751'991'167, 7, 12, 55, 807,
       "106751991167d 07:12:55.807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total_ms);
    const RaceTime time(c.total_ms);
    EXPECT_FALSE(time.negative());
    EXPECT_EQ(time.days(), c.days);
    EXPECT_EQ(time.hours(), c.hours);
    EXPECT_EQ(time.minutes(), c.minutes);
    EXPECT_EQ(time.seconds(), c.seconds);
    EXPECT_EQ(time.millis(), c.millis);
    EXPECT_EQ(time.to_string(), c.text);
  }
}

TEST(RaceTimeTest, NegativeValuesSplitTheirMagnitudeAndKeepTheSign) {
  const Split cases[] = {
      {-1, 0, 0, 0, 0, 1, "-00:00:00.001"},
      {-999, 0, 0, 0, 0, 999, "-00:00:00.999"},
      {-59'999, 0, 0, 0, 59, 999, "-00:00:59.999"},
      {-86'399'999, 0, 23, 59, 59, 999, "-23:59:59.999"},
      {-86'400'000, 1, 0, 0, 0, 0, "-1d 00:00:00.000"},
      {std::numeric_limits<std::int64_t>::min(), 106'751'991'167, 7, 12, 55, 808,
       "-106751991167d 07:12:55.808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total_ms);
    const RaceTime time(c.total_ms);
    EXPECT_TRUE(time.negative());
    EXPECT_EQ(time.total_ms(), c.total_ms);
    EXPECT_EQ(time.days(), c.days);
    EXPECT_EQ(time.hours(), c.hours);
    EXPECT_EQ(time.minutes(), c.minutes);
    EXPECT_EQ(time.seconds(), c.seconds);
    EXPECT_EQ(time.millis(), c.millis);
    EXPECT_EQ(time.to_string(), c.text);
  }
}

TEST(RaceTimeTest, OrdersBySignedValue) {
  EXPECT_LT(RaceTime(-1), RaceTime(0));
  EXPECT_LT(RaceTime(-86'400'000), RaceTime(-1));
  EXPECT_LT(RaceTime(86'399'999), RaceTime(86'400'000));
  EXPECT_EQ(RaceTime(), RaceTime(0));
}

}  // namespace
}  // namespace pacenet::timing
