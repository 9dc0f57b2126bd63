#include "timing/bytes/byte_position_map.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace pacenet::timing {
namespace {

// Random cuts anywhere (single bytes, runs, whole prefixes), checked against a plain vector of
// the positions left, at every position after every cut.
TEST(BytePositionMap, TracksOriginalPositionsThroughRandomCuts) {
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    const std::size_t size = 1 + random() % 600;
    BytePositionMap map(size);
    std::vector<std::size_t> plain(size);
    std::iota(plain.begin(), plain.end(), 0);
    while (!plain.empty()) {
      const std::size_t start = random() % plain.size();
      const std::size_t longest = plain.size() - start;
      const std::size_t length =
          random() % 4 == 0 ? longest : 1 + random() % std::min<std::size_t>(longest, 40);
      const std::size_t from = random() % 5 == 0 ? 0 : start;  // a prefix now and then
      map.remove(from, start + length);
      plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(from),
                  plain.begin() + static_cast<std::ptrdiff_t>(start + length));
      ASSERT_EQ(map.size(), plain.size());
      for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(map.original(i), plain[i]) << "round " << round << " position " << i;
      }
    }
  }
}

TEST(BytePositionMap, AnEmptyMapAndEmptyCutsChangeNothing) {
  BytePositionMap empty(0);
  EXPECT_EQ(empty.size(), 0u);
  empty.remove(0, 0);
  BytePositionMap map(10);
  map.remove(4, 4);
  map.remove(3, 5);
  EXPECT_EQ(map.size(), 8u);
  EXPECT_EQ(map.original(3), 5u);
  EXPECT_EQ(map.original(7), 9u);
}

}  // namespace
}  // namespace pacenet::timing
