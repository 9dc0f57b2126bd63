#include "timing/bytes/text_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "runtime/char_text.h"

namespace pacenet::timing {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

struct DurationCase {
  std::int64_t milliseconds;
  const char* pattern;
  const char* text;
};

TEST(TextUtil, FormatDuration) {
  const DurationCase cases[] = {
      {90 * kSecond, "mm:ss", "01:30"},
      {90 * kSecond, "ss", "90"},
      {90 * kSecond, "s", "90"},
      {3'000'000 * kSecond, "d HH:mm:ss", "34 17:20:00"},
      {3'000'000 * kSecond, "HH", "833"},  // a number is never cut to its run
      {3725 * kSecond, "H:ss", "1:125"},   // no minutes: the seconds take their share
      {kDay + 23 * kHour, "d", "1"},
      {1500, "s.SSS", "1.500"},
      {kMinute + 1500, "SSS", "61500"},
      {kMinute + 1500, "mm:ss", "01:01"},  // no milliseconds in the pattern: dropped
      {kHour + 2 * kMinute, "H'h 'mm", "1h 02"},
      {kHour, "'H'H", "H1"},
      {kHour, "'it''s' H", "its 1"},
      {5 * kDay, "yy-MM-dd", "00-00-05"},
      {kSecond, "[ss]", "[01]"},
      {0, "HH:mm:ss.SSS", "00:00:00.000"},
      {kSecond, "", ""},
      {7 * kSecond, "s's's", "7s7"},
  };
  for (const DurationCase& c : cases) {
    EXPECT_EQ(TextUtil::format_duration(c.milliseconds, c.pattern), c.text) << c.pattern;
  }
}

TEST(TextUtil, FormatDurationFailures) {
  EXPECT_THROW(TextUtil::format_duration(kSecond, "HH 'open"), std::invalid_argument);
  EXPECT_THROW(TextUtil::format_duration(-1, "ss"), std::invalid_argument);
  EXPECT_THROW(TextUtil::format_seconds(-1), std::invalid_argument);
}

TEST(TextUtil, FormatSecondsUsesTheFixedPattern) {
  EXPECT_EQ(TextUtil::format_seconds(0), "00:00:00");
  EXPECT_EQ(TextUtil::format_seconds(3725), "01:02:05");
  EXPECT_EQ(TextUtil::format_seconds(90'000), "25:00:00");
  // The count of milliseconds is 64-bit.
  EXPECT_EQ(TextUtil::format_seconds(std::numeric_limits<std::int32_t>::max()), "596523:14:07");
}

struct PiecesCase {
  std::string text;
  std::int32_t size;
  std::vector<std::string> pieces;
};

TEST(TextUtil, SplitIntoPieces) {
  const PiecesCase cases[] = {
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"abcdefghij", 5, {"abcde", "fghij"}},
      {"abcdefghij", 9, {"abcdefghi", "j"}},
      {"abcdefghij", 10, {"abcdefghij"}},
      {"abcdefghij", 11, {"abcdefghij"}},
      {"abcdefghij", 0, {"abcdefghij"}},
      {"abcdefghij", -3, {"abcdefghij"}},
      {"", 2, {""}},
      {"a\xC3\xA9"
       "bc\xE2\x82\xAC",
       2,
       {"a\xC3\xA9", "bc", "\xE2\x82\xAC"}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, {"\xC3\xA9\xC3\xA9\xC3\xA9"}},
  };
  for (const PiecesCase& c : cases) {
    EXPECT_EQ(TextUtil::split_into_pieces(c.text, c.size), c.pieces) << c.text << " by " << c.size;
  }
}

TEST(TextUtil, GroupDigitText) {
  const std::pair<std::string, std::string> cases[] = {
      {"1234567", "123-4567"},
      {"1234567890", "(123) 456-7890"},
      {"12345678", "12345678"},
      {"123456", "123456"},
      {"12345678901", "12345678901"},
      {"", ""},
      {" \t ", ""},
      {"   1   ", "   -1   "},  // seven characters, though not digits
      {"\xC3\xA9\xC3\xA9\xC3\xA9"
       "1234",
       "\xC3\xA9\xC3\xA9\xC3\xA9-1234"},
  };
  for (const auto& [text, grouped] : cases) {
    EXPECT_EQ(TextUtil::group_digit_text(text), grouped) << text;
  }
}

TEST(TextUtil, ZeroPad) {
  const std::tuple<std::int32_t, std::int32_t, std::string> cases[] = {
      {7, 3, "007"},
      {1234, 3, "1234"},
      {123, 3, "123"},
      {-5, 4, "-005"},
      {-5, 2, "-5"},
      {-5, 1, "-5"},
      {0, 0, "0"},
      {0, -2, "0"},
      {std::numeric_limits<std::int32_t>::min(), 13, "-002147483648"},
      {std::numeric_limits<std::int32_t>::max(), 1, "2147483647"},
  };
  for (const auto& [number, width, text] : cases) {
    EXPECT_EQ(TextUtil::zero_pad(number, width), text) << number << " to " << width;
  }
}

TEST(TextUtil, RandomAsciiTextIsFivePrintableCharacters) {
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 200; ++i) {
    const std::string text = TextUtil::random_ascii_text();
    ASSERT_EQ(text.size(), 5u);
    for (const char c : text) {
      ASSERT_GE(c, 32);
      ASSERT_LE(c, 126);
      characters.insert(c);
    }
    seen.insert(text);
  }
  // 1000 draws from 95 characters: anything but a spread means the source is broken.
  EXPECT_GT(seen.size(), 190u);
  EXPECT_GT(characters.size(), 80u);
}

TEST(TextUtil, IsFailureStatus) {
  for (const std::int32_t ok : {200, 204, 299, 302}) {
    EXPECT_FALSE(TextUtil::is_failure_status(ok)) << ok;
  }
  for (const std::int32_t failure : {0, 199, 300, 301, 303, 304, 404, 500, -200}) {
    EXPECT_TRUE(TextUtil::is_failure_status(failure)) << failure;
  }
}

TEST(TextUtil, ReplacePatternFoldsWhitespace) {
  const std::pair<std::string, std::string> cases[] = {
      {"a \t\n b", "a b"},
      {"  x  ", " x "},
      {"none", "none"},
      {"", ""},
      {"\xC3\xA9\r\n\xC3\xA9", "\xC3\xA9 \xC3\xA9"},
  };
  for (const auto& [text, replaced] : cases) {
    EXPECT_EQ(TextUtil::replace_pattern(text), replaced) << text;
  }
}

TEST(TextUtil, ReplacePatternUnlessBlankKeepsDigitsAndPlus) {
  const std::pair<std::string, std::string> cases[] = {
      {"+1 (555) 123-4567", "+15551234567"},
      {"abc", ""},
      {"\xC3\xA9"
       "1",
       "1"},
      {"", ""},
      {"   ", "   "},
      {"\t\n", "\t\n"},
  };
  for (const auto& [text, replaced] : cases) {
    EXPECT_EQ(TextUtil::replace_pattern_unless_blank(text), replaced) << text;
  }
}

TEST(TextUtil, ShortenText) {
  const std::tuple<std::string, std::int32_t, std::string> cases[] = {
      {"abcdefghij", 11, "abcdefghij"},
      {"abcdefghij", 10, "abcdef..."},
      {"abcdefghij", 6, "ab..."},
      {"abcdefghij", 4, "..."},
      {"ab", 3, "ab"},
      {"", 1, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, "\xC3\xA9..."},
  };
  for (const auto& [text, width, shortened] : cases) {
    EXPECT_EQ(TextUtil::shorten_text(text, width), shortened) << text << " to " << width;
    if (runtime::char_length(text) >= static_cast<std::size_t>(width)) {
      EXPECT_EQ(runtime::char_length(shortened), static_cast<std::size_t>(width - 1)) << text;
    }
  }
  EXPECT_THROW(TextUtil::shorten_text("abcdefghij", 3), std::out_of_range);
  EXPECT_THROW(TextUtil::shorten_text("abc", 3), std::out_of_range);
  EXPECT_THROW(TextUtil::shorten_text("", 0), std::out_of_range);
  EXPECT_THROW(TextUtil::shorten_text("abc", -1), std::out_of_range);
}

}  // namespace
}  // namespace pacenet::timing
