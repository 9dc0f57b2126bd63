#include "timing/model/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace pacenet::timing {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(DecimalTest, ParsesDecimalTextsExactlyAndWritesThemBackWithTheirScale) {
  struct Case {
    std::string text;
    std::int64_t unscaled;
    int scale;
    std::string written;
  };
  const Case cases[] = {
      {"7", 7, 0, "7"},
      {"-0.25", -25, 2, "-0.25"},
      {"12.50", 1250, 2, "12.50"},
      {"-1.0", -10, 1, "-1.0"},
      {"+3.", 3, 0, "3"},
      {".5", 5, 1, "0.5"},
      {"000.010", 10, 3, "0.010"},
      {"0.000000000000000001", 1, 18, "0.000000000000000001"},
      {"9223372036854775807", kMax, 0, "9223372036854775807"},
      {"-9223372036854775808", kMin, 0, "-9223372036854775808"},
      {"-9.223372036854775808", kMin, 18, "-9.223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Decimal::parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->unscaled(), c.unscaled);
    EXPECT_EQ(parsed->scale(), c.scale);
    EXPECT_EQ(parsed->to_string(), c.written);
  }
}

TEST(DecimalTest, RejectsTextsThatAreNotPlainDecimalsOrDoNotFit) {
  for (const std::string text :
       {"", "-", "+", ".", "-.", "1.2.3", "1e5", " 1", "1 ", "1,5", "--1", "abc", "0x10",
        "9223372036854775808", "-9223372036854775809", "0.0000000000000000001"}) {
    EXPECT_FALSE(Decimal::parse(text).has_value()) << "'" << text << "'";
  }
}

TEST(DecimalTest, ComparesByValueAcrossScales) {
  EXPECT_EQ(Decimal(15, 1), Decimal(150, 2));
  EXPECT_NE(Decimal(15, 1).to_string(), Decimal(150, 2).to_string());
  EXPECT_LT(Decimal(-1, 1), Decimal());
  EXPECT_LT(Decimal(1, 18), Decimal(1, 17));
  // Rescaling the extremes must not overflow.
  EXPECT_GT(Decimal(kMax, 0), Decimal(kMax, 18));
  EXPECT_LT(Decimal(kMin, 0), Decimal(kMin, 1));
  EXPECT_LT(Decimal(kMin, 0), Decimal(kMax, 18));
}

TEST(DecimalTest, ScaleOutsideItsRangeIsRejected) {
  EXPECT_THROW(Decimal(1, -1), std::invalid_argument);
  EXPECT_THROW(Decimal(1, Decimal::kMaxScale + 1), std::invalid_argument);
  EXPECT_EQ(Decimal(-5, 3).to_string(), "-0.005");
}

}  // namespace
}  // namespace pacenet::timing
