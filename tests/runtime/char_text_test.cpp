#include "runtime/char_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pacenet::runtime {
namespace {

struct LengthCase {
  const char* label;
  std::string text;
  std::size_t length;
};

// One character per well-formed sequence, one per byte of anything else.
const std::vector<LengthCase> kLengthCases = {
    {"empty", "", 0},
    {"ascii", "abc", 3},
    {"two-byte", "\xC3\xA9", 1},
    {"three-byte", "\xE2\x82\xAC", 1},
    {"four-byte", "\xF0\x9F\x98\x80", 1},
    {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 5},
    {"stray continuation", "\x80", 1},
    {"truncated at end", "a\xE2\x82", 3},
    {"truncated before ascii", "\xE2\x82z", 3},
    {"overlong two-byte", "\xC0\xAF", 2},
    {"overlong three-byte", "\xE0\x80\xAF", 3},
    {"surrogate", "\xED\xA0\x80", 3},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
    {"highest code point", "\xF4\x8F\xBF\xBF", 1},
    {"byte F5", "\xF5", 1},
    {"byte FF", "\xFF", 1},
    {"nul inside", std::string("a\0b", 3), 3},
};

TEST(CharText, LengthCountsCodePointsAndEachInvalidByte) {
  for (const LengthCase& c : kLengthCases) {
    EXPECT_EQ(char_length(c.text), c.length) << c.label;
  }
}

// Cutting every text into one-character pieces loses nothing, and each piece is either one
// well-formed sequence or a single byte.
TEST(CharText, SingleCharacterPiecesRebuildTheText) {
  for (const LengthCase& c : kLengthCases) {
    std::string rebuilt;
    for (std::size_t i = 0; i < c.length; ++i) {
      const std::string_view piece = char_substr(c.text, i, 1);
      EXPECT_EQ(char_length(piece), 1u) << c.label << " piece " << i;
      rebuilt += piece;
    }
    EXPECT_EQ(rebuilt, c.text) << c.label;
    EXPECT_EQ(char_substr(c.text, c.length), "") << c.label;
  }
}

TEST(CharText, SubstrCutsAtCharacterBoundaries) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(char_substr(text, 1, 2), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(char_substr(text, 3), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(char_substr(text, 0, 100), text);
  EXPECT_EQ(char_substr(text, 2, 0), "");
  EXPECT_EQ(char_substr(text, 5), "");
  EXPECT_THROW(char_substr(text, 6), std::out_of_range);
  EXPECT_THROW(char_substr("", 1), std::out_of_range);
}

TEST(CharText, OffsetIsTheByteStartOfACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";
  const std::vector<std::size_t> expected = {0, 1, 3, 6, 6, 6};
  for (std::size_t pos = 0; pos < expected.size(); ++pos) {
    EXPECT_EQ(char_offset(text, pos), expected[pos]) << "character " << pos;
  }
}

TEST(CharText, CompareFollowsCodePointOrder) {
  // Ascending code points: U+0061, U+007F, U+00E9, U+20AC, U+FFFF, U+10000, U+1F600.
  const std::vector<std::string> ascending = {"a",
                                              "\x7F",
                                              "\xC3\xA9",
                                              "\xE2\x82\xAC",
                                              "\xEF\xBF\xBF",
                                              "\xF0\x90\x80\x80",
                                              "\xF0\x9F\x98\x80"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(char_compare(ascending[i], ascending[j]), i <=> j) << i << " vs " << j;
    }
  }
  EXPECT_EQ(char_compare("ab", "abc"), std::strong_ordering::less);
  EXPECT_EQ(char_compare("abc", "ab"), std::strong_ordering::greater);
  EXPECT_EQ(char_compare("", ""), std::strong_ordering::equal);
}

}  // namespace
}  // namespace pacenet::runtime
