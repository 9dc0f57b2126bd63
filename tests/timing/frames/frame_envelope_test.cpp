#include "timing/frames/frame_envelope.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "timing/bytes/byte_util.h"
#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;

// A type 0x3B header (flags 0x00, tag 0x00 0x00) written out byte by byte.
Bytes value_list_header(std::uint8_t l0, std::uint8_t l1 = 0, std::uint8_t l2 = 0,
                        std::uint8_t l3 = 0) {
  Bytes b{0x3B, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  b.insert(b.end(), 45, 0x5A);  // 14..58 may hold anything
  b.insert(b.end(), {l0, l1, l2, l3});
  return b;
}

BlockSearch search_for(std::uint8_t type) {
  return BlockSearch(AddressBlock(type, 0x00, AddressBlock::kNoTag, frame_test::identity()));
}

Bytes first(const Bytes& bytes, std::size_t n) { return {bytes.begin(), bytes.begin() + n}; }

// A decoder that hands back the frame it was given.
Bytes echo(std::span<const std::uint8_t> frame) { return {frame.begin(), frame.end()}; }

std::optional<Bytes> take(ByteAccumulator& acc, BlockSearch& search) {
  return FrameEnvelope::take(acc, FrameEnvelope::locate(acc, search), echo);
}

TEST(FrameEnvelope, HeaderOf63BytesWithZeroLengthIsAWholeFrameAnd62AreNot) {
  const Bytes frame = value_list_header(0x00);
  ASSERT_EQ(frame.size(), 63u);
  auto search = search_for(0x3B);
  ByteAccumulator acc;
  acc.write(first(frame, 62));
  EXPECT_EQ(take(acc, search), std::nullopt);
  EXPECT_EQ(acc.size(), 62u);
  acc.write(Bytes{frame.back()});
  EXPECT_EQ(take(acc, search), frame);
  EXPECT_TRUE(acc.empty());
}

TEST(FrameEnvelope, LengthIsLittleEndianAndOnlyTheFrameIsCut) {
  Bytes frame = value_list_header(0x10, 0x00, 0x00, 0x00);
  for (std::uint8_t i = 0; i < 16; ++i) frame.push_back(i);
  const Bytes before{0x3B, 0x00, 0x77, 0x01};  // the start of a block, then garbage
  const Bytes after{0x99, 0x98};
  auto search = search_for(0x3B);
  ByteAccumulator acc;
  acc.write(frame_test::concat({before, first(frame, frame.size() - 1)}));
  EXPECT_EQ(take(acc, search), std::nullopt) << "15 of 16 payload bytes";
  acc.write(frame_test::concat({Bytes{frame.back()}, after}));
  EXPECT_EQ(take(acc, search), frame);
  EXPECT_EQ(frame_test::contents(acc), frame_test::concat({before, after}));
}

TEST(FrameEnvelope, FrameForAnotherSessionOrMacIsNeverRecognised) {
  for (std::size_t changed : {4u, 7u, 8u, 13u}) {
    Bytes frame = value_list_header(0x00);
    frame[changed] ^= 0x01;
    ByteAccumulator acc;
    acc.write(frame);
    auto search = search_for(0x3B);
    EXPECT_EQ(FrameEnvelope::locate(acc, search).state, FrameMatch::State::kAbsent) << changed;
  }
}

TEST(FrameEnvelope, LengthThatCanNeverArriveCutsTheHeaderAndTheNextFrameDecodes) {
  struct Case {
    Bytes length;
    const char* what;
  };
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {{0x00, 0x00, 0x00, 0x80}, "INT32_MIN"},
      {{0x01, 0x00, 0x20, 0x03}, "52,428,801"},
  };
  for (const auto& c : cases) {
    Bytes bad = value_list_header(c.length[0], c.length[1], c.length[2], c.length[3]);
    const Bytes good = value_list_header(0x00);
    const Bytes garbage{0x01, 0x02};
    ByteAccumulator acc;
    acc.write(frame_test::concat({garbage, bad, good}));
    auto search = search_for(0x3B);
    try {
      take(acc, search);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const FrameFormatException& e) {
      EXPECT_EQ(e.fault(), FrameFault::kBadLength) << c.what;
      EXPECT_EQ(e.frame_type(), 0x3B);
      EXPECT_EQ(e.offset(), 59u);
    }
    EXPECT_EQ(frame_test::contents(acc), frame_test::concat({garbage, good})) << c.what;
    EXPECT_EQ(take(acc, search), good) << c.what;
  }
}

TEST(FrameEnvelope, LargestLengthWaitsForItsBytes) {
  const Bytes frame = value_list_header(0x00, 0x00, 0x20, 0x03);  // 52,428,800
  ByteAccumulator acc;
  acc.write(frame);
  auto search = search_for(0x3B);
  EXPECT_EQ(FrameEnvelope::locate(acc, search).state, FrameMatch::State::kIncomplete);
}

TEST(FrameEnvelope, FrameIsCutAlsoWhenDecodingFails) {
  const Bytes frame = frame_test::concat({value_list_header(0x02), Bytes{0xAA, 0xBB}});
  const Bytes after{0x42};
  auto search = search_for(0x3B);

  ByteAccumulator acc;
  acc.write(frame_test::concat({frame, after}));
  const auto underflow = [](std::span<const std::uint8_t> f) {
    auto buffer = ByteBuffer::wrap_read_only(f.subspan(63));
    return buffer.get_u32();
  };
  try {
    FrameEnvelope::take(acc, FrameEnvelope::locate(acc, search), underflow);
    ADD_FAILURE() << "no failure";
  } catch (const FrameFormatException& e) {
    EXPECT_EQ(e.fault(), FrameFault::kShortPayload);
  }
  EXPECT_EQ(frame_test::contents(acc), after);

  acc.reset();
  acc.write(frame_test::concat({frame, after}));
  const auto throws = [](std::span<const std::uint8_t>) -> int {
    throw std::logic_error("decoder fault");
  };
  EXPECT_THROW(FrameEnvelope::take(acc, FrameEnvelope::locate(acc, search), throws),
               std::logic_error);
  EXPECT_EQ(frame_test::contents(acc), after);
}

// Two blocks, 0x3B then 0x3C; the buffer holds an incomplete 0x3B frame behind a complete 0x3C.
TEST(FrameEnvelope, FirstPresentTakesTheEarlierBlockFirstCompleteTheWholeFrame) {
  Bytes complete = value_list_header(0x00);
  complete[0] = 0x3C;
  const Bytes incomplete = first(value_list_header(0x05), 63);
  ByteAccumulator acc;
  acc.write(frame_test::concat({complete, incomplete}));
  std::array<BlockSearch, 2> searches{search_for(0x3B), search_for(0x3C)};

  const auto present = FrameEnvelope::locate_first_present(acc, searches);
  EXPECT_EQ(present.state, FrameMatch::State::kIncomplete);
  EXPECT_EQ(present.frame_type, 0x3B);
  EXPECT_EQ(present.start, 63u);

  const auto whole = FrameEnvelope::locate_first_complete(acc, searches);
  EXPECT_EQ(whole.state, FrameMatch::State::kComplete);
  EXPECT_EQ(whole.frame_type, 0x3C);
  EXPECT_EQ(whole.start, 0u);
}

TEST(BlockSearch, FindsABlockSplitOverWritesAndFollowsRemovals) {
  const Bytes frame = value_list_header(0x00);
  auto search = search_for(0x3B);
  ByteAccumulator acc;
  acc.write(Bytes{0x3B, 0x3B, 0x00});
  EXPECT_EQ(search.find(acc), std::nullopt);
  acc.write(Bytes(frame.begin(), frame.begin() + 5));
  EXPECT_EQ(search.find(acc), std::nullopt);
  acc.write(Bytes(frame.begin() + 5, frame.end()));
  EXPECT_EQ(search.find(acc), 3u);
  acc.write(frame);
  EXPECT_EQ(search.find(acc), 3u) << "the first occurrence stays first";
  acc.remove_byte_range(3, 66);
  EXPECT_EQ(search.find(acc), 3u) << "the second frame moved into its place";
  acc.remove_prefix(2);
  EXPECT_EQ(search.find(acc), 1u);

  ByteAccumulator other;
  other.write(frame_test::concat({Bytes{9, 9, 9, 9, 9}, frame}));
  EXPECT_EQ(search.find(other), 5u) << "a different accumulator is searched afresh";
}

// Writes in small pieces and cuts anywhere, with pieces of the block everywhere so that cuts
// join halves into new occurrences, and searches only now and then so that several cuts come
// between two of them: the remembered search must always agree with a full search.
TEST(BlockSearch, AgreesWithAFullSearchUnderRandomWritesAndCuts) {
  const Bytes frame = value_list_header(0x00);
  const Bytes block(frame.begin(), frame.begin() + 14);
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    auto search = search_for(0x3B);
    ByteAccumulator acc;
    int checks = 0;
    const auto check = [&](int step) {
      if (random() % 3 != 0) return;
      ++checks;
      const std::int64_t expected = ByteUtil::index_of_bytes(acc.view(), block);
      const auto found = search.find(acc);
      ASSERT_EQ(found ? static_cast<std::int64_t>(*found) : -1, expected)
          << "seed " << seed << " step " << step;
    };
    for (int step = 0; step < 6000; ++step) {
      const auto op = random() % 7;
      if (op < 3) {
        Bytes chunk;
        const std::size_t cut = random() % (block.size() + 1);
        switch (random() % 4) {
          case 0:
            chunk.assign(block.begin(), block.end());
            break;
          case 1:
            chunk.assign(block.begin(), block.begin() + cut);
            break;
          case 2:
            chunk.assign(block.begin() + cut, block.end());
            break;
          default:
            chunk.push_back(block[random() % block.size()]);
            break;
        }
        for (std::size_t at = 0; at < chunk.size();) {
          const std::size_t piece = std::min<std::size_t>(1 + random() % 6, chunk.size() - at);
          acc.write(std::span(chunk).subspan(at, piece));
          at += piece;
          check(step);
        }
      } else if (op == 3 && !acc.empty()) {
        acc.remove_prefix(random() % (std::min<std::size_t>(acc.size(), 30) + 1));
      } else if (op < 6 && !acc.empty()) {
        const std::size_t start = random() % (acc.size() + 1);
        const std::size_t longest = std::min<std::size_t>(acc.size() - start, 20);
        acc.remove_byte_range(start, start + random() % (longest + 1));
      } else if (acc.size() > 3000) {
        acc.reset();
      }
      check(step);
    }
    EXPECT_GT(checks, 1000);
  }
}

// Blocks broken by one stray byte each; the stray bytes are then cut out between two searches,
// more of them than the search keeps seams for, and more than the accumulator remembers.
TEST(BlockSearch, ManyCutsBetweenTwoSearchesStillFindTheFirstJoinedBlock) {
  const Bytes frame = value_list_header(0x00);
  for (const std::size_t pieces :
       {std::size_t{3}, BlockSearch::kMaxSeams + 10, ByteAccumulator::kRemovalLogSize + 10}) {
    ByteAccumulator acc;
    for (std::size_t i = 0; i < pieces; ++i) {
      acc.write(std::span(frame).first(7));
      acc.write(Bytes{0x99});
      acc.write(std::span(frame).subspan(7, 7));
    }
    acc.write(Bytes{0x01});
    for (bool from_the_front : {true, false}) {
      ByteAccumulator copy;
      copy.write(acc.view());
      auto search = search_for(0x3B);
      ASSERT_EQ(search.find(copy), std::nullopt) << pieces;
      for (std::size_t n = 0; n < pieces; ++n) {
        // Piece i starts at 14 i when the pieces before it are mended, at 15 i otherwise.
        const std::size_t at = from_the_front ? n * 14 + 7 : (pieces - 1 - n) * 15 + 7;
        copy.remove_byte_range(at, at + 1);
      }
      EXPECT_EQ(search.find(copy), 0u) << pieces << " " << from_the_front;
      copy.remove_byte_range(0, 14);
      EXPECT_EQ(search.find(copy), 0u) << pieces << " " << from_the_front;
      copy.remove_byte_range(0, 10);
      EXPECT_EQ(search.find(copy), 4u) << pieces << " " << from_the_front;
    }
  }
}

// Many frames of two kinds in one read, cut one by one from the front, as the decoder takes a
// burst: each search must follow the cuts exactly, down to the partial frame left at the end.
TEST(BlockSearch, FollowsABurstOfFramesCutFromTheFront) {
  const Bytes frame = value_list_header(0x00);
  Bytes other = frame;
  other[0] = 0x3C;
  ByteAccumulator acc;
  for (int i = 0; i < 500; ++i) acc.write(i % 2 == 0 ? frame : other);
  acc.write(std::span(frame).first(20));
  auto mine = search_for(0x3B);
  auto theirs = search_for(0x3C);
  for (int i = 0; i < 500; ++i) {
    const auto a = mine.find(acc);
    const auto b = theirs.find(acc);
    ASSERT_TRUE(a && b) << i;
    const std::size_t cut = i % 2 == 0 ? *a : *b;
    ASSERT_EQ(cut, 0u) << i;
    ASSERT_EQ(i % 2 == 0 ? *b : *a, 63u) << i;
    acc.remove_byte_range(cut, cut + 63);
  }
  EXPECT_EQ(mine.find(acc), 0u) << "the partial frame's block";
  EXPECT_EQ(theirs.find(acc), std::nullopt);
  EXPECT_EQ(acc.size(), 20u);
}

}  // namespace
}  // namespace pacenet::timing
