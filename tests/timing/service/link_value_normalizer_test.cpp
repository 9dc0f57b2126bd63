#include "timing/service/link_value_normalizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "timing/model/record_constants.h"

namespace pacenet::timing {
namespace {

StampedRecord stamped(std::int64_t number, std::string name, std::int64_t created = 1) {
  StampedRecord record;
  record.created_at = created;
  record.value01 = number;
  record.value03 = std::move(name);
  return record;
}

TEST(LinkValueNormalizerTest, ForwardsNewAndChangedValuesButNotRepeats) {
  LinkValueNormalizer normalizer;
  EXPECT_TRUE(normalizer.record(stamped(1, "a"), 10).forward);
  // Another stamp, same value: a repeat.
  EXPECT_FALSE(normalizer.record(stamped(1, "a", 2), 10).forward);
  // Only padding differs: the same value once trimmed.
  EXPECT_FALSE(normalizer.record(stamped(1, " a\t"), 10).forward);
  EXPECT_TRUE(normalizer.record(stamped(1, "b"), 10).forward);
  EXPECT_TRUE(normalizer.record(stamped(2, "b"), 10).forward) << "another number, another key";
  EXPECT_TRUE(normalizer.record(stamped(1, "b"), 11).forward) << "another record, another key";
  EXPECT_EQ(normalizer.size(), 3u);
}

TEST(LinkValueNormalizerTest, NormalisesTextsAndTimes) {
  LinkValueNormalizer normalizer;
  const auto record = normalizer.record(stamped(1, "  lane 4 "), 10).record;
  EXPECT_EQ(record.value03, RecordValue(std::string("lane 4")));
  EXPECT_EQ(record.row_key, 10);

  RecordFrameEntry entry;
  entry.first_number = 3;
  entry.second_number = 4;
  entry.first_time = kNoTime;
  const auto data = normalizer.list_entry(entry, 9, 55).record;
  EXPECT_EQ(data.created_at, 55);
  EXPECT_EQ(data.value01, RecordValue(std::int64_t{3}));
  EXPECT_EQ(data.link_tag, RecordValue(std::int64_t{9}));
  EXPECT_EQ(data.text01, "4");
  EXPECT_TRUE(is_none(data.value02));

  ValueListMessage list;
  list.record_id = 8;
  list.kind_code = 2;
  list.name = " split ";
  list.items.push_back({1, kNoTime, " lap "});
  const auto values = normalizer.value_list(list, 66);
  EXPECT_TRUE(values.forward);
  EXPECT_EQ(values.record.text01, "split");
  EXPECT_EQ(values.record.link_tag,
            RecordValue(std::string(R"([{"label":"lap","number":1,"time":null}])")));
  EXPECT_FALSE(normalizer.value_list(list, 67).forward);
}

TEST(LinkValueNormalizerTest, ForgetAndTheBoundLetAValueThroughAgain) {
  LinkValueNormalizer normalizer({.max_keys = 2});
  EXPECT_TRUE(normalizer.record(stamped(1, "a"), 10).forward);
  EXPECT_TRUE(normalizer.record(stamped(2, "a"), 10).forward);
  normalizer.forget(10);
  EXPECT_EQ(normalizer.size(), 0u);
  EXPECT_TRUE(normalizer.record(stamped(1, "a"), 10).forward);
  EXPECT_TRUE(normalizer.record(stamped(1, "a"), 20).forward);
  EXPECT_TRUE(normalizer.record(stamped(1, "a"), 30).forward);  // drops the oldest key
  EXPECT_EQ(normalizer.size(), 2u);
  EXPECT_TRUE(normalizer.record(stamped(1, "a"), 10).forward);
  EXPECT_FALSE(normalizer.record(stamped(1, "a"), 30).forward);
  normalizer.forget(99);  // unknown: nothing
  EXPECT_EQ(normalizer.size(), 2u);
}

TEST(LinkValueNormalizerTest, ForgetDropsEveryKeyOfItsIdAndNoOther) {
  constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::int64_t, std::int64_t> keys[] = {{9, kHigh}, {10, kLow},  {10, -5},
                                                        {10, 0},    {10, kHigh}, {11, kLow},
                                                        {kLow, 1},  {kHigh, 1},  {kHigh, kHigh}};
  LinkValueNormalizer normalizer;
  for (const auto& [id, number] : keys) normalizer.record(stamped(number, "a"), id);
  ASSERT_EQ(normalizer.size(), std::size(keys));
  normalizer.forget(10);
  normalizer.forget(kHigh);
  EXPECT_EQ(normalizer.size(), 3u);
  for (const auto& [id, number] : keys) {
    const bool forgotten = id == 10 || id == kHigh;
    EXPECT_EQ(normalizer.record(stamped(number, "a"), id).forward, forgotten)
        << id << "/" << number;
  }
}

TEST(LinkValueNormalizerTest, AValueThatWasNotStoredIsUnfiledSoItsRepeatGoesOut) {
  LinkValueNormalizer normalizer;
  const auto first = normalizer.record(stamped(1, "a"), 10);
  ASSERT_TRUE(first.forward);
  EXPECT_FALSE(normalizer.record(stamped(1, "a"), 10).forward);
  // Its commit failed; the device sends the frame again.
  normalizer.unfile(first.key);
  EXPECT_TRUE(normalizer.record(stamped(1, "a"), 10).forward);
  // A long text costs a key no more than a short one: the same bound holds.
  LinkValueNormalizer bounded({.max_keys = 3});
  for (int i = 0; i < 10; ++i) {
    bounded.record(stamped(i, std::string(10'000, 'x')), i);
    EXPECT_LE(bounded.size(), 3u);
  }
}

TEST(LinkValueNormalizerTest, TheBoundDropsTheOlderHalfAndKeepsTheNewerOne) {
  // Keys are filed 1, 2, 3, ... n (each its own id); then every one of them is offered again: the
  // ones still filed are not forwarded, the dropped ones are.
  struct Case {
    std::size_t max_keys;
    int filed;
    std::set<int> kept;
  };
  const Case cases[] = {
      {1, 3, {3}},          {2, 3, {2, 3}},       {3, 3, {1, 2, 3}},
      {3, 4, {3, 4}},  // the newer half (2 keys) was full when 3 came: 1 and 2 go together at 4
      {4, 5, {3, 4, 5}},    {4, 6, {3, 4, 5, 6}}, {4, 7, {5, 6, 7}},
      {5, 9, {6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.max_keys << ", filed " << c.filed);
    LinkValueNormalizer normalizer({.max_keys = c.max_keys});
    for (int i = 1; i <= c.filed; ++i) ASSERT_TRUE(normalizer.record(stamped(1, "a"), i).forward);
    EXPECT_EQ(normalizer.size(), c.kept.size());
    EXPECT_GE(c.kept.size(), c.max_keys / 2);
    std::set<int> kept;
    // The kept keys are the newest ones, so offered newest first they all come before the first
    // dropped one, which is filed anew and may push others out.
    for (int i = c.filed; i >= 1; --i) {
      if (normalizer.record(stamped(1, "a"), i).forward) break;
      kept.insert(i);
    }
    EXPECT_EQ(kept, c.kept);
  }
  // A changed value of a key in the older half is forwarded and stays filed there.
  LinkValueNormalizer normalizer({.max_keys = 4});
  for (int i = 1; i <= 4; ++i) normalizer.record(stamped(1, "a"), i);
  EXPECT_TRUE(normalizer.record(stamped(1, "b"), 1).forward);
  EXPECT_FALSE(normalizer.record(stamped(1, "b"), 1).forward);
  EXPECT_EQ(normalizer.size(), 4u);
}

}  // namespace
}  // namespace pacenet::timing
