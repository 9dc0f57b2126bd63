#include "timing/bytes/byte_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "timing/bytes/byte_util.h"

namespace pacenet::timing {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t reference(const Bytes& data, std::size_t from, const Bytes& pattern) {
  const std::int64_t at =
      ByteUtil::index_of_bytes_from(data, static_cast<std::int64_t>(from), pattern);
  return at < 0 ? kNotFound : static_cast<std::size_t>(at);
}

// The fast search must find exactly what the plain one finds: the pattern at every offset
// around the 16-byte steps and the buffer's ends, near-misses that share the first and last byte,
// runs of one byte, and patterns from one byte to past the filtered lengths.
TEST(FindBytes, AgreesWithThePlainSearch) {
  std::mt19937 random(5);
  for (std::size_t length : {1u, 2u, 3u, 9u, 10u, 16u, 17u, 33u, 64u, 65u, 100u}) {
    for (int round = 0; round < 300; ++round) {
      Bytes pattern(length);
      // Few byte values, so that partial matches are common.
      for (auto& b : pattern) b = static_cast<std::uint8_t>(random() % 3);
      Bytes data(random() % 200);
      const int alphabet = round % 4 == 0 ? 1 : 3;
      for (auto& b : data) b = static_cast<std::uint8_t>(random() % alphabet);
      if (data.size() >= length && round % 2 == 0) {
        const std::size_t at = random() % (data.size() - length + 1);
        std::copy(pattern.begin(), pattern.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (data.size() > length && length > 2 && round % 3 == 0) {
        // A near-miss: first and last byte right, one inside wrong.
        Bytes miss = pattern;
        miss[length / 2] = static_cast<std::uint8_t>(miss[length / 2] + 7);
        const std::size_t at = random() % (data.size() - length + 1);
        std::copy(miss.begin(), miss.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
      }
      const std::size_t from = data.empty() ? 0 : random() % (data.size() + 2);
      ASSERT_EQ(find_bytes(data, from, pattern), reference(data, from, pattern))
          << "length " << length << " round " << round << " size " << data.size() << " from "
          << from;
    }
  }
}

TEST(FindBytes, EdgesOfTheRange) {
  const Bytes data{1, 2, 3, 1, 2};
  EXPECT_EQ(find_bytes(data, 0, Bytes{1, 2}), 0u);
  EXPECT_EQ(find_bytes(data, 1, Bytes{1, 2}), 3u) << "the last possible start";
  EXPECT_EQ(find_bytes(data, 4, Bytes{1, 2}), kNotFound) << "only one byte left";
  EXPECT_EQ(find_bytes(data, 6, Bytes{1}), kNotFound) << "a start past the end";
  EXPECT_EQ(find_bytes(data, 0, Bytes{}), kNotFound);
  EXPECT_EQ(find_bytes(Bytes{}, 0, Bytes{1}), kNotFound);
  // 01 01 02 with 01 02: the match overlaps a partial one.
  EXPECT_EQ(find_bytes(Bytes{1, 1, 2}, 0, Bytes{1, 2}), 1u);
}

}  // namespace
}  // namespace pacenet::timing
