#include "timing/bytes/digit_pair_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace pacenet::timing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PairCase {
  std::string digits;
  std::int32_t byte_count;
  Bytes bytes;
};

TEST(DigitPairText, PacksLowHalfFirstWithFiller) {
  const PairCase cases[] = {
      {"12345", 3, {0x21, 0x43, 0xF5}},
      {"897", 2, {0x98, 0xF7}},
      {"12", 3, {0x21, 0x00, 0x00}},
      {"", 2, {0x00, 0x00}},
      {"", 0, {}},
      {"0", 1, {0xF0}},
      {"9081726354", 5, {0x09, 0x18, 0x27, 0x36, 0x45}},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(DigitPairText::pairs_from_digits(c.digits, c.byte_count), c.bytes) << c.digits;
    // The filler and the zero bytes after the last pair both read back as nothing.
    EXPECT_EQ(DigitPairText::digits_from_pairs(
                  c.bytes, 0, (static_cast<std::int64_t>(c.digits.size()) + 1) / 2),
              c.digits)
        << c.digits;
  }
}

TEST(DigitPairText, PairsFromDigitsFailures) {
  EXPECT_THROW(DigitPairText::pairs_from_digits("12345", 2), std::out_of_range);
  EXPECT_THROW(DigitPairText::pairs_from_digits("1", 0), std::out_of_range);
  EXPECT_THROW(DigitPairText::pairs_from_digits("12", -1), std::invalid_argument);
  EXPECT_THROW(DigitPairText::pairs_from_digits("1x", 1), std::invalid_argument);
}

TEST(DigitPairText, DigitsFromPairsOfARange) {
  const Bytes bytes = {0x99, 0x21, 0x43, 0xF5, 0x99};
  EXPECT_EQ(DigitPairText::digits_from_pairs(bytes, 1, 3), "12345");
  EXPECT_EQ(DigitPairText::digits_from_pairs(bytes, 5, 0), "");
  EXPECT_EQ(DigitPairText::digits_from_pairs(Bytes{0x5F}, 0, 1), "F5")
      << "only the high half-byte is a filler";
  EXPECT_THROW(DigitPairText::digits_from_pairs(bytes, -1, 1), std::invalid_argument);
  EXPECT_THROW(DigitPairText::digits_from_pairs(bytes, 0, -1), std::invalid_argument);
  EXPECT_THROW(DigitPairText::digits_from_pairs(bytes, 3, 3), std::out_of_range);
}

TEST(DigitPairText, HexWithSeparator) {
  EXPECT_EQ(DigitPairText::hex_with_separator(Bytes{0x0A, 0x1B}, ':'), "0a:1b:");
  EXPECT_EQ(DigitPairText::hex_with_separator(Bytes{0x00, 0xFF}, ' '), "00 ff ");
  EXPECT_EQ(DigitPairText::hex_with_separator(Bytes{}, ':'), "");
}

TEST(DigitPairText, UnsignedByteValue) {
  const std::pair<std::int8_t, std::int32_t> cases[] = {
      {0, 0}, {127, 127}, {-128, 128}, {-1, 255}, {-0x56, 0xAA}};
  for (const auto& [byte, value] : cases) {
    EXPECT_EQ(DigitPairText::unsigned_byte_value(byte), value) << static_cast<int>(byte);
  }
}

TEST(DigitPairText, LeftPadZerosCountsCharacters) {
  const std::tuple<std::string, std::int32_t, std::string> cases[] = {
      {"7", 3, "007"}, {"1234", 3, "1234"}, {"123", 3, "123"},
      {"", 2, "00"},   {"7", -4, "7"},      {"\xC3\xA9", 3, "00\xC3\xA9"},
  };
  for (const auto& [text, width, padded] : cases) {
    EXPECT_EQ(DigitPairText::left_pad_zeros(text, width), padded) << text << " to " << width;
  }
}

}  // namespace
}  // namespace pacenet::timing
