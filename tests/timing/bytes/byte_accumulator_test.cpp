/*
 * Checks the byte accumulator's writes, its cuts and its removal epoch through the public
 * interface. The tests build a small buffer, change it and compare the whole content with literal
 * bytes, so a lost or moved byte shows up. Calls that must throw are followed by a check that the
 * content stayed as it was. The last test replays a long random run against a plain vector, to
 * reach states the short cases do not.
 */
#include "timing/bytes/byte_accumulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace pacenet::timing {
namespace {

using Bytes = std::vector<std::uint8_t>;

ByteAccumulator holding(const Bytes& bytes) {
  ByteAccumulator acc;
  acc.write(bytes);
  return acc;
}

// Begin and end come from two separate view() calls, so both must describe the same storage;
// nothing may change the accumulator between them.
Bytes view_of(const ByteAccumulator& acc) { return {acc.view().begin(), acc.view().end()}; }

TEST(ByteAccumulator, WritesAppendAndRangeWriteChecksItsBounds) {
  ByteAccumulator acc;
  EXPECT_TRUE(acc.empty());
  acc.write(Bytes{1, 2});
  const Bytes source{7, 8, 9, 10};
  // Offset 1 and count 2 pick 8 and 9 out of the source.
  acc.write(source, 1, 2);
  EXPECT_EQ(acc.to_bytes(), (Bytes{1, 2, 8, 9}));
  EXPECT_EQ(view_of(acc), acc.to_bytes());
  EXPECT_THROW(acc.write(source, 3, 2), std::out_of_range);
  // An offset past the end (5 of 4 bytes) is refused even when the count is zero.
  EXPECT_THROW(acc.write(source, 5, 0), std::out_of_range);
  EXPECT_EQ(acc.size(), 4u);
  acc.reset();
  EXPECT_TRUE(acc.empty());
}

TEST(ByteAccumulator, RemovePrefixKeepsTheRestAndRejectsTooMany) {
  auto acc = holding({1, 2, 3, 4, 5});
  acc.remove_prefix(2);
  EXPECT_EQ(acc.to_bytes(), (Bytes{3, 4, 5}));
  EXPECT_THROW(acc.remove_prefix(4), std::invalid_argument);
  EXPECT_EQ(acc.to_bytes(), (Bytes{3, 4, 5}));
  acc.write(Bytes{6});
  EXPECT_EQ(acc.to_bytes(), (Bytes{3, 4, 5, 6}));
  acc.remove_prefix(4);
  EXPECT_TRUE(acc.empty());
}

TEST(ByteAccumulator, RemoveByteRangeKeepsBothSidesWhicheverSideIsMoved) {
  struct Case {
    std::size_t start, end;
    Bytes expected;
  };
  const Case cases[] = {
      {1, 3, {0, 3, 4, 5, 6, 7}},  // short front moves up
      {5, 7, {0, 1, 2, 3, 4, 7}},  // short tail moves down
      {0, 8, {}},
      {4, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
      {8, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    auto acc = holding({0, 1, 2, 3, 4, 5, 6, 7});
    acc.remove_byte_range(c.start, c.end);
    EXPECT_EQ(acc.to_bytes(), c.expected) << c.start << ".." << c.end;
    // A write after each cut shows that appending still lands at the end, whichever side was
    // moved.
    acc.write(Bytes{9});
    EXPECT_EQ(acc.to_bytes().back(), 9) << c.start << ".." << c.end;
  }
  auto acc = holding({0, 1, 2});
  EXPECT_THROW(acc.remove_byte_range(2, 1), std::invalid_argument);
  EXPECT_THROW(acc.remove_byte_range(1, 4), std::out_of_range);
  EXPECT_EQ(acc.to_bytes(), (Bytes{0, 1, 2}));
}

TEST(ByteAccumulator, RemovalEpochChangesOnRemovalOnlyAndIsNeverShared) {
  ByteAccumulator a;
  ByteAccumulator b;
  EXPECT_NE(a.removal_epoch(), b.removal_epoch());
  const auto start = a.removal_epoch();
  a.write(Bytes(100, 1));
  EXPECT_EQ(a.removal_epoch(), start);
  // Cuts that take no bytes must leave the epoch alone.
  a.remove_byte_range(3, 3);
  a.remove_prefix(0);
  EXPECT_EQ(a.removal_epoch(), start);
  a.remove_prefix(1);
  const auto after_prefix = a.removal_epoch();
  EXPECT_NE(after_prefix, start);
  a.remove_byte_range(10, 20);
  EXPECT_NE(a.removal_epoch(), after_prefix);
  const auto before_reset = a.removal_epoch();
  a.reset();
  EXPECT_NE(a.removal_epoch(), before_reset);
  EXPECT_NE(a.removal_epoch(), b.removal_epoch());
}

TEST(ByteAccumulator, RetainKeepsTheRangesInOrderAndSearchesStartAfresh) {
  auto acc = holding({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  acc.remove_prefix(1);  // a dead front, so that the ranges are relative to it
  const auto before = acc.removal_epoch();
  // The live bytes are now 1 to 9, so {0, 2} selects 1 and 2, {4, 5} selects 5, and {7, 9} selects
  // 8 and 9.
  const ByteRange keep[] = {{0, 2}, {4, 5}, {7, 9}};
  acc.retain(keep);
  EXPECT_EQ(acc.to_bytes(), (Bytes{1, 2, 5, 8, 9}));
  EXPECT_NE(acc.removal_epoch(), before);
  bool visited = false;
  EXPECT_FALSE(acc.replay_removals_since(before, [&](const ByteRemoval&) { visited = true; }))
      << "the cuts of a retain are not told one by one";
  EXPECT_FALSE(visited);

  // The second range starts at 2, before the first ends at 3; the other array reaches 6 with only
  // 5 bytes held.
  const ByteRange overlapping[] = {{0, 3}, {2, 4}};
  const ByteRange beyond[] = {{0, 6}};
  EXPECT_THROW(acc.retain(overlapping), std::invalid_argument);
  EXPECT_THROW(acc.retain(beyond), std::invalid_argument);
  EXPECT_EQ(acc.to_bytes(), (Bytes{1, 2, 5, 8, 9}));

  const auto unchanged = acc.removal_epoch();
  const ByteRange all[] = {{0, 5}};
  acc.retain(all);
  EXPECT_EQ(acc.removal_epoch(), unchanged) << "nothing left";
  acc.retain({});
  EXPECT_TRUE(acc.empty());
}

// Random writes and cuts against a plain vector: the dead front, compaction and both directions
// of range removal must never reorder, lose or resurrect a byte.
TEST(ByteAccumulator, RandomWritesAndCutsMatchAPlainVector) {
  // The fixed seed repeats the same sequence on each run, so a reported step number can be
  // reproduced.
  std::mt19937 random(1234);
  ByteAccumulator acc;
  Bytes model;
  std::uint8_t next = 0;
  for (int step = 0; step < 5000; ++step) {
    const int op = static_cast<int>(random() % 4);
    // An empty model forces a write; otherwise values 2 and 3 both cut a range.
    if (op == 0 || model.empty()) {
      Bytes chunk(random() % 40);
      for (auto& byte : chunk) byte = next++;
      acc.write(chunk);
      model.insert(model.end(), chunk.begin(), chunk.end());
    } else if (op == 1) {
      // The extra 1 lets n equal the full size, so emptying the buffer is covered too.
      const std::size_t n = random() % (model.size() + 1);
      acc.remove_prefix(n);
      model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
      const std::size_t start = random() % (model.size() + 1);
      // With 10 bytes and start 7, end falls between 7 and 10, which includes the empty range.
      const std::size_t end = start + random() % (model.size() - start + 1);
      acc.remove_byte_range(start, end);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(start),
                  model.begin() + static_cast<std::ptrdiff_t>(end));
    }
    ASSERT_EQ(view_of(acc), model) << "step " << step;
  }
}

}  // namespace
}  // namespace pacenet::timing
