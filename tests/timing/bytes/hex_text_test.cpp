#include "timing/bytes/hex_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pacenet::timing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(HexText, NumbersAtFullWidth) {
  EXPECT_EQ(HexText::to_hex_u8(0x0A), "0A");
  EXPECT_EQ(HexText::to_hex_u8(0xF0), "F0");
  EXPECT_EQ(HexText::to_hex_u16(0x0ABC), "0ABC");
  EXPECT_EQ(HexText::to_hex_u32(1), "00000001");
  EXPECT_EQ(HexText::to_hex_u32(0xDEADBEEF), "DEADBEEF");
  EXPECT_EQ(HexText::to_hex_u64(static_cast<std::uint64_t>(-1)), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(HexText::to_hex_u64(0x0123456789ABCDEF), "0123456789ABCDEF");
}

TEST(HexText, AppendsToWhatIsThere) {
  std::string out = "x=";
  HexText::append_hex_u8(out, 0x1F);
  HexText::append_hex_u16(out, 0x2);
  HexText::append_hex_bytes(out, Bytes{});
  HexText::append_hex_bytes(out, Bytes{0x00, 0xFF, 0x10});
  HexText::append_hex_range(out, Bytes{1, 2, 3}, 3, 0);
  EXPECT_EQ(out, "x=1F000200FF10");
  EXPECT_EQ(HexText::to_hex_bytes(Bytes{0x00, 0xFF, 0x10}), "00FF10");
  EXPECT_EQ(HexText::to_hex_range(Bytes{0x00, 0xAB, 0xCD, 0x10}, 1, 2), "ABCD");
}

struct RangeFailure {
  const char* label;
  std::int64_t offset;
  std::int64_t length;
  bool out_of_range;  // else an invalid argument
  const char* message;
};

// On a 3-element array or text; the first two cases break two tests to pin their order.
const RangeFailure kRangeFailures[] = {
    {"negative offset first", -1, -1, false, "offset must not be negative"},
    {"negative length before the end", 9, -1, false, "length must not be negative"},
    {"end past the array", 2, 2, true, "beyond length 3"},
    {"offset past the array", 4, 0, true, "beyond length 3"},
    {"huge length", 1, std::numeric_limits<std::int64_t>::max(), true, "beyond length 3"},
};

TEST(HexText, RangeChecksFailInOrder) {
  const Bytes bytes = {1, 2, 3};
  const std::string text = "0A1";
  for (const RangeFailure& f : kRangeFailures) {
    std::string out;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"append_hex_range", [&] { HexText::append_hex_range(out, bytes, f.offset, f.length); }},
        {"to_hex_range", [&] { HexText::to_hex_range(bytes, f.offset, f.length); }},
        {"hex_decode_range", [&] { HexText::hex_decode_range(text, f.offset, f.length); }},
        {"check_hex_range", [&] { HexText::check_hex_range(f.offset, f.length, 3); }},
    };
    for (const auto& [name, call] : calls) {
      if (f.out_of_range) {
        EXPECT_THAT(call, ThrowsMessage<std::out_of_range>(HasSubstr(f.message)))
            << name << ": " << f.label;
      } else {
        EXPECT_THAT(call, ThrowsMessage<std::invalid_argument>(HasSubstr(f.message)))
            << name << ": " << f.label;
      }
    }
    EXPECT_EQ(out, "") << f.label;
  }
}

TEST(HexText, DigitValues) {
  const std::string digits = "0123456789ABCDEFabcdef";
  const std::vector<std::int32_t> values = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                            11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(HexText::hex_digit_value(digits[i]), values[i]) << digits[i];
  }
  // Neighbours of the digit ranges in ASCII, and a byte above it.
  for (const char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\xC3'}) {
    EXPECT_THAT([&] { HexText::hex_digit_value(c); },
                ThrowsMessage<std::invalid_argument>(HasSubstr(std::string("'") + c + "'")))
        << static_cast<int>(c);
  }
}

TEST(HexText, Decode) {
  EXPECT_EQ(HexText::hex_decode("0aFf"), (Bytes{0x0A, 0xFF}));
  EXPECT_EQ(HexText::hex_decode(""), Bytes{});
  EXPECT_EQ(HexText::hex_decode_range("xx0aFFyy", 2, 4), (Bytes{0x0A, 0xFF}));
  EXPECT_EQ(HexText::hex_decode_range("xx", 2, 0), Bytes{});
  EXPECT_THAT([] { HexText::hex_decode("ABC"); },
              ThrowsMessage<std::invalid_argument>(AllOf(HasSubstr("3"), EndsWith("]"))));
  EXPECT_THAT([] { HexText::hex_decode_range("ABCD", 0, 3); },
              ThrowsMessage<std::invalid_argument>(AllOf(HasSubstr("3"), EndsWith("]"))));
  EXPECT_THAT([] { HexText::hex_decode("0G"); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("'G'")));
  EXPECT_THAT([] { HexText::hex_decode("G0"); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("'G'")));
}

TEST(HexText, EveryByteRoundTrips) {
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = HexText::to_hex_bytes(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(506), "FDFEFF");
  EXPECT_EQ(HexText::hex_decode(text), all);
}

}  // namespace
}  // namespace pacenet::timing
