#include "timing/bytes/flat_string_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace pacenet::timing {
namespace {

using Map = FlatStringMap<int>;

std::vector<std::pair<std::string, int>> items(const Map& map) { return {map.begin(), map.end()}; }

// Built from a list, the map holds what a std::map filled by insert_or_assign in list order holds
// (a later entry replaces an earlier one), in the same key order; and insert_or_assign on the flat
// map gives the same again. Lists long enough for both ways of sorting.
TEST(FlatStringMap, HoldsWhatAnOrderedMapFilledInListOrderHolds) {
  std::mt19937 random(3);
  for (std::size_t size : {0u, 1u, 2u, 15u, 16u, 17u, 200u}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::pair<std::string, int>> list;
      std::map<std::string, int> expected;
      Map inserted;
      for (std::size_t i = 0; i < size; ++i) {
        // Few keys, so that many repeat; "k.10" sorts before "k.2" as text.
        std::string key = "k." + std::to_string(random() % (size / 2 + 1));
        const int value = static_cast<int>(i);
        list.emplace_back(key, value);
        expected.insert_or_assign(key, value);
        inserted.insert_or_assign(key, value);
      }
      const Map built(list);
      const std::vector<std::pair<std::string, int>> want(expected.begin(), expected.end());
      ASSERT_EQ(items(built), want) << "size " << size << " round " << round;
      ASSERT_EQ(items(inserted), want) << "size " << size << " round " << round;
      ASSERT_EQ(built, inserted);
    }
  }
}

TEST(FlatStringMap, LooksUpByKey) {
  const Map map{{"b", 2}, {"a", 1}, {"c", 3}, {"a", 4}};
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("a"), 4);
  EXPECT_EQ(map.find("b")->second, 2);
  EXPECT_TRUE(map.contains("c"));
  EXPECT_EQ(map.find("d"), map.end());
  EXPECT_EQ(map.count("d"), 0u);
  EXPECT_THROW((void)map.at("d"), std::out_of_range);
  EXPECT_TRUE(Map{}.empty());
}

}  // namespace
}  // namespace pacenet::timing
