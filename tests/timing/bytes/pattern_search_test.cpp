#include "timing/bytes/pattern_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace pacenet::timing {
namespace {

std::optional<std::size_t> naive(std::span<const std::uint8_t> bytes,
                                 std::span<const std::uint8_t> pattern) {
  const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  if (at == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(at - bytes.begin());
}

// Appends, cuts (prefixes and middle ranges) and searches at random over a two-letter alphabet,
// where occurrences form across cuts and appends all the time, and compares every answer with a
// fresh search of the whole buffer.
TEST(PatternSearch, AgreesWithAFreshSearchAfterAppendsAndCuts) {
  const std::vector<std::uint8_t> pattern{'a', 'b', 'a', 'a', 'b'};
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    ByteAccumulator acc;
    PatternSearch search(pattern);
    for (int step = 0; step < 60; ++step) {
      const int action = static_cast<int>(random() % 4);
      if (action == 0 || acc.size() < 4) {
        std::vector<std::uint8_t> more(1 + random() % 6);
        for (auto& b : more) b = random() % 2 ? 'a' : 'b';
        acc.write(more);
      } else if (action == 1) {
        acc.remove_prefix(random() % (acc.size() / 2 + 1));
      } else if (action == 2) {
        const std::size_t start = random() % acc.size();
        const std::size_t end = start + random() % (acc.size() - start + 1);
        acc.remove_byte_range(start, end);
      }
      ASSERT_EQ(search.find(acc), naive(acc.view(), pattern)) << "round " << round;
    }
  }
}

TEST(PatternSearch, StartsAgainOnAnotherAccumulatorAndRejectsAnEmptyPattern) {
  PatternSearch search({'#', '!'});
  ByteAccumulator first;
  first.write(std::vector<std::uint8_t>{'x', '#', '!'});
  EXPECT_EQ(search.find(first), 1u);
  ByteAccumulator second;
  second.write(std::vector<std::uint8_t>{'#', '!'});
  EXPECT_EQ(search.find(second), 0u);
  EXPECT_THROW(PatternSearch({}), std::invalid_argument);
}

}  // namespace
}  // namespace pacenet::timing
