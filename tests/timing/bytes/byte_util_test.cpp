/*
 * Checks ByteUtil, a set of static helpers that convert between numbers and bytes, search byte
 * sequences, compare, copy and reverse them. Conversions are big-endian unless an order is passed,
 * and they insist on the exact width. The range forms test the offset, the length and the end
 * before the width, and shared tables run the same cases through each of them. The searches are
 * compared with hand-worked indexes and with std::search. Bad ranges throw std::invalid_argument,
 * whereas the search and prefix functions throw std::out_of_range for bad arguments and return -1
 * or false for a mere mismatch.
 */
#include "timing/bytes/byte_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pacenet::timing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Copies the fixed-size result into a vector, so that results of different widths compare with the
// same Bytes literals.
template <std::size_t N>
Bytes vec(const std::array<std::uint8_t, N>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(ByteUtil, ConversionsFromBytesAreBigEndian) {
  EXPECT_EQ(ByteUtil::to_i8(Bytes{0xFF}), -1);
  EXPECT_EQ(ByteUtil::to_u8(Bytes{0xFF}), 255);
  // FF 01 is 65281 unsigned; the signed reading subtracts 65536 and gives -255.
  EXPECT_EQ(ByteUtil::to_i16(Bytes{0xFF, 0x01}), -255);
  EXPECT_EQ(ByteUtil::to_u16(Bytes{0xFF, 0x01}), 65281);
  EXPECT_EQ(ByteUtil::to_i32(Bytes{0x80, 0, 0, 0}), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ByteUtil::to_i32(Bytes{0x01, 0x02, 0x03, 0x04}), 16'909'060);
  // The result type is wider than 32 bits, so the top bit counts as value and not as sign.
  EXPECT_EQ(ByteUtil::to_u32(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), 4'294'967'295LL);
  EXPECT_EQ(ByteUtil::to_i64(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}), -2);
  EXPECT_EQ(ByteUtil::to_i64(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
            0x0102030405060708LL);
}

// A range form of each conversion, its width, and what it reads from 0x10 0x11 ... at offset 1.
struct RangeConversion {
  const char* name;
  std::int64_t width;
  // Results are widened to 64 bits, which lets conversions with different return types share one
  // table.
  std::function<std::int64_t(ByteUtil::Bytes, std::int64_t, std::int64_t)> convert;
  // The big-endian result; for two bytes at offset 1 that is 0x11 then 0x12, hence 0x1112.
  std::int64_t at_offset_1;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for the tests that loop over it.
const std::vector<RangeConversion>& range_conversions() {
  static const std::vector<RangeConversion> conversions = {
      {"to_i8_range", 1, ByteUtil::to_i8_range, 0x11},
      {"to_u8_range", 1, ByteUtil::to_u8_range, 0x11},
      {"to_i16_range", 2, ByteUtil::to_i16_range, 0x1112},
      {"to_u16_range", 2, ByteUtil::to_u16_range, 0x1112},
      {"to_i32_range", 4, ByteUtil::to_i32_range, 0x11121314},
      {"to_u32_range", 4, ByteUtil::to_u32_range, 0x11121314},
      {"to_i64_range", 8, ByteUtil::to_i64_range, 0x1112131415161718},
  };
  return conversions;
}

TEST(ByteUtil, RangeConversionsReadAtTheOffset) {
  // Each byte is 0x10 plus its index, so a wrong result shows which offset was really read.
  const Bytes bytes = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
  for (const RangeConversion& c : range_conversions()) {
    EXPECT_EQ(c.convert(bytes, 1, c.width), c.at_offset_1) << c.name;
    // The largest offset that still fits: for a width of 8 in 10 bytes it is 2. One more would
    // pass the end.
    const auto last = static_cast<std::int64_t>(bytes.size()) - c.width;
    EXPECT_NO_THROW(c.convert(bytes, last, c.width)) << c.name << " ending at the last byte";
  }
}

// One bad range and the text it must produce. The rows do not mention a width, because they have
// to fail the same way for each conversion.
struct RangeFailure {
  const char* label;
  std::size_t array_length;
  std::int64_t offset;
  std::int64_t length;
  // Compared as a substring, so a row may give just the start of the message.
  const char* message;  // a part of the expected message
};

// Every case breaks one test and, where possible, also a later one, to pin the order.
const RangeFailure kRangeFailures[] = {
    {"negative offset first", 4, -1, -1, "offset must not be negative: -1"},
    {"negative offset before the end", 0, -1, 4, "offset must not be negative"},
    {"negative length", 4, 0, -1, "length must not be negative: -1"},
    {"negative length before the offset", 4, 9, -2, "length must not be negative"},
    {"offset at the length", 4, 4, 0, "offset 4 is not below array length 4"},
    {"offset past the end before the end test", 4, 7, 9, "offset 7 is not below array length 4"},
    {"empty array at offset 0", 0, 0, 4, "offset plus length 4 exceeds array length 0"},
    {"end past the array", 4, 1, 4, "offset plus length 5 exceeds array length 4"},
    {"huge length", 4, 1, std::numeric_limits<std::int64_t>::max(),
     "offset plus length 9223372036854775808 exceeds array length 4"},
};

// The lengths in the table often differ from the conversion's width too, so seeing the range
// message proves that the range is tested first. Offset 0 on an empty array passes the offset test
// and fails on the end instead. In the last row 1 plus the largest signed 64-bit value is
// 9223372036854775808, so the sum in the message must not wrap to a negative number.
TEST(ByteUtil, RangeChecksFailInOrder) {
  for (const RangeConversion& c : range_conversions()) {
    for (const RangeFailure& f : kRangeFailures) {
      const Bytes bytes(f.array_length, 0);
      EXPECT_THAT([&] { c.convert(bytes, f.offset, f.length); },
                  ThrowsMessage<std::invalid_argument>(HasSubstr(f.message)))
          << c.name << ": " << f.label;
    }
    // Sixteen bytes hold even the longest request, 8 + 1, so the range is valid and only the width
    // can be wrong.
    const Bytes bytes(16, 0);
    const std::string width_message =
        "expected " + std::to_string(c.width) + " bytes but got " + std::to_string(c.width + 1);
    EXPECT_THAT([&] { c.convert(bytes, 0, c.width + 1); },
                ThrowsMessage<std::invalid_argument>(HasSubstr(width_message)))
        << c.name;
  }
}

TEST(ByteUtil, BareRangeChecksMatchTheConversions) {
  // The same rows go through the check without a conversion, so the helper and the conversions
  // cannot drift apart in order or wording.
  for (const RangeFailure& f : kRangeFailures) {
    EXPECT_THAT(
        [&] {
          ByteUtil::check_range(static_cast<std::int64_t>(f.array_length), f.offset, f.length);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr(f.message)))
        << f.label;
  }
  // Offset 0 is the one exception to the rule that the offset must be below the array length.
  EXPECT_NO_THROW(ByteUtil::check_range(0, 0, 0)) << "offset 0 is accepted on an empty array";
  EXPECT_NO_THROW(ByteUtil::check_range(4, 3, 1));
  const Bytes bytes(4, 0);
  // Both tests would fail here, since the length 0 is not the expected 2 either; the message tells
  // which ran first.
  EXPECT_THAT([&] { ByteUtil::check_conversion_args(bytes, 4, 0, 2); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("offset 4 is not below")))
      << "the range tests come before the width test";
  // Three bytes from offset 0 fit into four, so the range passes and the width test gets its turn.
  EXPECT_THAT([&] { ByteUtil::check_conversion_args(bytes, 0, 3, 2); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("expected 2 bytes but got 3")));
}

TEST(ByteUtil, WholeArrayFormsCheckTheWidth) {
  // The lambdas drop the results, so forms with different return types fit into one table.
  const std::vector<std::pair<std::size_t, std::function<void(ByteUtil::Bytes)>>> forms = {
      {1, [](ByteUtil::Bytes b) { ByteUtil::to_i8(b); }},
      {1, [](ByteUtil::Bytes b) { ByteUtil::to_u8(b); }},
      {2, [](ByteUtil::Bytes b) { ByteUtil::to_i16(b); }},
      {2, [](ByteUtil::Bytes b) { ByteUtil::to_u16(b); }},
      {4, [](ByteUtil::Bytes b) { ByteUtil::to_i32(b); }},
      {4, [](ByteUtil::Bytes b) { ByteUtil::to_u32(b); }},
      {8, [](ByteUtil::Bytes b) { ByteUtil::to_i64(b); }},
      {4, [](ByteUtil::Bytes b) { ByteUtil::to_f32(b); }},
      {8, [](ByteUtil::Bytes b) { ByteUtil::to_f64(b); }},
  };
  for (const auto& [width, convert] : forms) {
    EXPECT_NO_THROW(convert(Bytes(width, 0))) << "width " << width;
    // For a width of 1 the lower neighbour is 0, which makes the empty array one of the cases.
    for (const std::size_t wrong : {width - 1, width + 1}) {
      EXPECT_THAT([&] { convert(Bytes(wrong, 0)); },
                  ThrowsMessage<std::invalid_argument>(HasSubstr("got " + std::to_string(wrong))))
          << "width " << width << ", given " << wrong;
    }
  }
}

TEST(ByteUtil, ConversionsToBytes) {
  EXPECT_EQ(vec(ByteUtil::i8_to_bytes(-1)), (Bytes{0xFF}));
  EXPECT_EQ(vec(ByteUtil::i16_to_bytes(-255)), (Bytes{0xFF, 0x01}));
  EXPECT_EQ(vec(ByteUtil::int_to_bytes_be(16'909'060)), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(vec(ByteUtil::int_to_bytes_ordered(16'909'060, ByteOrder::big)), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(vec(ByteUtil::int_to_bytes_ordered(16'909'060, ByteOrder::little)),
            (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(vec(ByteUtil::i64_to_bytes(0x0102030405060708LL)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // 1.0F has sign 0 and a biased exponent of 127, which gives the bits 0x3F800000.
  EXPECT_EQ(vec(ByteUtil::f32_to_bytes(1.0F)), (Bytes{0x3F, 0x80, 0, 0}));
  // -2.0 has the sign bit set and a biased exponent of 1024, so the first byte is C0 and the rest
  // are zero.
  EXPECT_EQ(vec(ByteUtil::f64_to_bytes(-2.0)), (Bytes{0xC0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ByteUtil, NumbersRoundTrip) {
  const std::int64_t values[] = {std::numeric_limits<std::int64_t>::min(), -1, 0, 1, 0x7F00FF00AA55,
                                 std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t value : values) {
    EXPECT_EQ(ByteUtil::to_i64(ByteUtil::i64_to_bytes(value)), value);
    // The narrowing keeps the low bits and so yields further cases: 0x7F00FF00AA55 becomes
    // 0xFF00AA55, a negative 32-bit number, and 0xAA55 below, a negative 16-bit one.
    const auto low = static_cast<std::int32_t>(value);
    EXPECT_EQ(ByteUtil::to_i32(ByteUtil::int_to_bytes_be(low)), low);
    const auto lowest = static_cast<std::int16_t>(value);
    EXPECT_EQ(ByteUtil::to_i16(ByteUtil::i16_to_bytes(lowest)), lowest);
  }
}

TEST(ByteUtil, FloatingPointKeepsTheBitPattern) {
  // A signalling NaN, a negative quiet NaN with a payload, negative zero and the smallest
  // subnormal. Arithmetic conversions could alter the NaN bits.
  for (const std::uint32_t bits : {0x7FA00001U, 0xFFC12345U, 0x80000000U, 0x00000001U}) {
    const auto bytes = ByteUtil::int_to_bytes_be(static_cast<std::int32_t>(bits));
    const float value = ByteUtil::to_f32(bytes);
    // Compares bits, because a NaN is unequal even to itself and -0.0 equals 0.0, so comparing the
    // floats would prove nothing.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(value), bits);
    EXPECT_EQ(vec(ByteUtil::f32_to_bytes(value)), vec(bytes));
  }
  for (const std::uint64_t bits : {0x7FF4000000000001ULL, 0xFFF8DEADBEEF0000ULL, 1ULL}) {
    const auto bytes = ByteUtil::i64_to_bytes(static_cast<std::int64_t>(bits));
    const double value = ByteUtil::to_f64(bytes);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), bits);
    EXPECT_EQ(vec(ByteUtil::f64_to_bytes(value)), vec(bytes));
  }
  EXPECT_TRUE(std::isnan(ByteUtil::to_f32(Bytes{0x7F, 0xA0, 0x00, 0x01})));
}

struct SearchCase {
  const char* label;
  Bytes data;
  Bytes pattern;
  // Index of the first match, or -1 when there is none.
  std::int64_t index;
};

TEST(ByteUtil, IndexOfBytes) {
  // In "fall back twice" two bytes match, then 'b' meets 'a', and the matched length drops from 2
  // to 1 to 0 before the real match at 3. In "prefix repeats" three bytes match, and the last 'a'
  // must be kept as the start of the match at 2; starting afresh after the mismatch would miss it.
  const SearchCase cases[] = {
      {"empty data", {}, {1}, -1},
      {"empty data, empty pattern", {}, {}, -1},
      {"after a partial match", {1, 1, 2}, {1, 2}, 1},
      {"first of two", {9, 1, 2, 9, 1, 2}, {1, 2}, 1},
      {"whole data", {1, 2, 3}, {1, 2, 3}, 0},
      {"at the end", {0, 0, 7, 8}, {7, 8}, 2},
      {"longer than data", {1, 2}, {1, 2, 3}, -1},
      {"absent", {1, 2, 3}, {4}, -1},
      {"fall back twice", {'a', 'a', 'b', 'a', 'a', 'a', 'b'}, {'a', 'a', 'a', 'b'}, 3},
      {"prefix repeats", {'a', 'b', 'a', 'b', 'a', 'c'}, {'a', 'b', 'a', 'c'}, 2},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(ByteUtil::index_of_bytes(c.data, c.pattern), c.index) << c.label;
    EXPECT_EQ(ByteUtil::contains_bytes(c.data, c.pattern), c.index >= 0) << c.label;
  }
}

// The search must agree with a plain scan on every start index, over a small alphabet that makes
// partial matches and fall-backs frequent.
TEST(ByteUtil, SearchAgreesWithAPlainScan) {
  std::mt19937 random(20240611);  // fixed seed: the same cases every run
  std::uniform_int_distribution<int> symbol(0, 2);
  std::uniform_int_distribution<int> size(1, 6);
  for (int round = 0; round < 500; ++round) {
    // Data has 4 to 24 bytes and the pattern 1 to 6, so some patterns are longer than the bytes
    // left after the start.
    Bytes data(static_cast<std::size_t>(size(random) * 4));
    Bytes pattern(static_cast<std::size_t>(size(random)));
    for (auto& b : data) b = static_cast<std::uint8_t>(symbol(random));
    for (auto& b : pattern) b = static_cast<std::uint8_t>(symbol(random));
    for (std::size_t start = 0; start < data.size(); ++start) {
      const auto found = std::search(data.begin() + static_cast<std::ptrdiff_t>(start), data.end(),
                                     pattern.begin(), pattern.end());
      // The expected index counts from the beginning of the data, not from the start index. The
      // pattern is never empty here, so reaching the end can only mean no match.
      const std::int64_t expected = found == data.end() ? -1 : found - data.begin();
      ASSERT_EQ(ByteUtil::index_of_bytes_from(data, static_cast<std::int64_t>(start), pattern),
                expected)
          << "round " << round << ", start " << start;
    }
  }
}

TEST(ByteUtil, IndexOfBytesFromEdges) {
  const Bytes data = {1, 2, 1, 2};
  const Bytes pattern = {1, 2};
  EXPECT_EQ(ByteUtil::index_of_bytes_from(data, 1, pattern), 2);
  // The last byte alone is a 2, and a two-byte match could not fit from there.
  EXPECT_EQ(ByteUtil::index_of_bytes_from(data, 3, pattern), -1) << "match would pass the end";
  EXPECT_EQ(ByteUtil::index_of_bytes_from(data, 4, pattern), -1);
  // A start beyond the end simply finds nothing, however far out it is; a negative start is an
  // error.
  EXPECT_EQ(ByteUtil::index_of_bytes_from(data, 400, pattern), -1);
  // Empty data gives -1 even with an empty pattern, whereas the same pattern on non-empty data
  // throws below.
  EXPECT_EQ(ByteUtil::index_of_bytes_from({}, 0, {}), -1);
  EXPECT_THROW(ByteUtil::index_of_bytes_from(data, -1, pattern), std::out_of_range);
  EXPECT_THROW(ByteUtil::index_of_bytes_from(data, 0, {}), std::out_of_range);
  EXPECT_THROW(ByteUtil::index_of_bytes(data, {}), std::out_of_range);
  EXPECT_THROW(ByteUtil::contains_bytes(data, {}), std::out_of_range);
}

TEST(ByteUtil, FailureTable) {
  // Entry i is the length of the longest proper prefix that is also a suffix of the pattern up to
  // i. For "aabaaab" the last entry is 3, since "aab" both starts and ends it. In "abcabd" the 'd'
  // breaks the repeated "ab", so the entry falls from 2 to 0.
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
      {"", {}},
      {"a", {0}},
      {"abab", {0, 0, 1, 2}},
      {"aabaaab", {0, 1, 0, 1, 2, 2, 3}},
      {"abcabd", {0, 0, 0, 1, 2, 0}},
      {"aaaa", {0, 1, 2, 3}},
  };
  for (const auto& [text, table] : cases) {
    const Bytes pattern(text.begin(), text.end());
    EXPECT_EQ(ByteUtil::kmp_failure_table(pattern), table) << text;
  }
}

struct StartsWithCase {
  Bytes data;
  std::int64_t offset;
  Bytes prefix;
  bool expected;
};

TEST(ByteUtil, StartsWithAt) {
  // An empty prefix matches at offset 3 of three bytes, the very end, but not at 4. A prefix that
  // would run past the end, such as {3, 4} at offset 2, is a mismatch and not an error.
  const StartsWithCase cases[] = {
      {{1, 2, 3}, 0, {1, 2}, true},  {{1, 2, 3}, 1, {2, 3}, true},
      {{1, 2, 3}, 1, {2, 4}, false}, {{1, 2, 3}, 2, {3, 4}, false},
      {{1, 2, 3}, 3, {}, true},      {{1, 2, 3}, 4, {}, false},
      {{1, 2, 3}, 9, {1}, false},    {{}, 0, {}, true},
      {{1}, 0, {1, 2}, false},
  };
  for (const StartsWithCase& c : cases) {
    EXPECT_EQ(ByteUtil::starts_with_at(c.data, c.offset, c.prefix), c.expected)
        << "offset " << c.offset << ", prefix of " << c.prefix.size();
  }
  EXPECT_TRUE(ByteUtil::starts_with(Bytes{1, 2, 3}, Bytes{1, 2}));
  EXPECT_FALSE(ByteUtil::starts_with(Bytes{1}, Bytes{1, 2}));
  EXPECT_THROW(ByteUtil::starts_with_at(Bytes{1, 2}, -1, Bytes{}), std::out_of_range);
}

TEST(ByteUtil, PutBytes) {
  Bytes destination(4, 0);
  ByteUtil::put_bytes(destination, 1, Bytes{7, 8, 9});
  EXPECT_EQ(destination, (Bytes{0, 7, 8, 9}));
  ByteUtil::put_bytes(destination, 0, Bytes{});
  Bytes empty;
  // As with the range check, offset 0 is accepted on an empty destination.
  EXPECT_NO_THROW(ByteUtil::put_bytes(empty, 0, Bytes{}));
  // Offset 4 equals the length and is refused even with nothing to copy. Three bytes at offset 2
  // would end at 5, past the four available.
  const std::pair<std::int64_t, Bytes> failures[] = {
      {-1, {1}}, {4, {}}, {5, {1}}, {2, {1, 2, 3}}, {0, {1, 2, 3, 4, 5}}};
  for (const auto& [offset, source] : failures) {
    EXPECT_THROW(ByteUtil::put_bytes(destination, offset, source), std::invalid_argument)
        << "offset " << offset << ", " << source.size() << " bytes";
  }
  // Some of the refused sources would have fitted in part, so unchanged bytes show that the whole
  // range is tested before the first byte is copied.
  EXPECT_EQ(destination, (Bytes{0, 7, 8, 9})) << "a failed copy writes nothing";
}

TEST(ByteUtil, EqualAndReverse) {
  EXPECT_TRUE(ByteUtil::bytes_equal(Bytes{1, 2}, Bytes{1, 2}));
  // A common beginning is not enough; the lengths must match too.
  EXPECT_FALSE(ByteUtil::bytes_equal(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_FALSE(ByteUtil::bytes_equal(Bytes{1, 2}, Bytes{1, 3}));
  EXPECT_TRUE(ByteUtil::bytes_equal(Bytes{}, Bytes{}));
  EXPECT_EQ(ByteUtil::reverse_bytes(Bytes{1, 2, 3}), (Bytes{3, 2, 1}));
  EXPECT_EQ(ByteUtil::reverse_bytes(Bytes{}), Bytes{});
}

}  // namespace
}  // namespace pacenet::timing
