#pragma once
// BurstPlan: works out in one pass over the received bytes what the decoder's parser chain would
// make of them if asked again and again until it finds nothing: which frames it takes and in
// which order, which bytes the notices and resynchronisations drop, and which bytes stay. The
// decoder then reads each frame straight from its bytes and compacts the buffer once, where the
// chain would search the whole buffer with every parser for every frame and cut each frame out of
// the middle.
//
// The pass finds every occurrence of the 10 address bytes that all frames of this link share
// (find_bytes) and reads the kind and length at each; the bytes between frames are garbage. The
// usual read, whole frames back to back and nothing else, is settled in that pass: the chain takes
// them all. Otherwise the pass plays the chain's rules on that list: the first frame of each kind
// is the one a parser's block search would find, a parser takes it when it is complete, the
// two-block families and the notices pick their block as their parsers do, a notice drops
// everything in front of it, and resynchronisation drops through the first marker and the byte
// after it.
//
// It plans only where that list is all the chain could see, and otherwise says so (plan()
// returns false) and leaves the bytes to the chain: an address that does not begin a frame of a
// known kind at a frame boundary (inside a frame, in garbage, a block the chain does not know), a
// length field out of range, a cut that would join two pieces into a new address, a marker
// inside a frame or across pieces, or a resynchronisation that would cut into a frame.
//
// Thread-safety: one thread at a time; it keeps its lists between calls to save allocations.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "timing/bytes/byte_accumulator.h"
#include "timing/frames/frame_classifier.h"

namespace pacenet::timing {

struct PlannedStep {
  enum class Kind : std::uint8_t { kFrame, kNotice, kResync };
  Kind kind = Kind::kFrame;
  FrameKind frame_kind = FrameKind::kStatus;  // kFrame and kNotice
  std::size_t start = 0;                      // the frame's first byte; for kResync the marker's
  std::size_t size = 0;                       // the frame's bytes; for kResync all bytes dropped
};

class BurstPlan final {
 public:
  // REQUIRES: resync_marker is not empty.
  BurstPlan(const FrameClassifier& classifier, std::vector<std::uint8_t> resync_marker);

  // Plans `bytes`; false when only the chain can tell (the results below are then void).
  bool plan(std::span<const std::uint8_t> bytes);

  // What the chain would do: every step it takes, with the steps of each frame kind (and the
  // resynchronisations) in the chain's order. Across kinds the order is the chain's, or that of
  // arrival where every frame is taken as it stands (the kinds' results then do not depend on
  // each other's order).
  const std::vector<PlannedStep>& steps() const { return steps_; }
  // The steps in the order in which their frames (or markers) arrived, for i below
  // steps().size().
  const PlannedStep& arrived(std::size_t i) const {
    return steps_[in_arrival_order_ ? i : arrival_[i]];
  }
  // The bytes that stay, in order, adjacent ranges joined.
  const std::vector<ByteRange>& kept() const { return kept_; }

  // Gives back the memory of a plan of more than kRetainedFrames frames (once its results are no
  // longer needed), so that one large burst does not pin it for the life of the link.
  void release_large();
  static constexpr std::size_t kRetainedFrames = 4096;

 private:
  static constexpr std::uint32_t kNil = static_cast<std::uint32_t>(-1);
  struct Tile {
    std::size_t start;
    std::size_t size;
    std::int16_t kind;  // a FrameKind, or -1 for garbage
    bool complete;
    std::uint32_t prev = kNil;
    std::uint32_t next = kNil;
    std::uint32_t step = kNil;  // the step that took it
  };

  // The plan when `bytes` are whole frames of ours back to back, each of which the chain takes
  // as it stands; false (and steps_ to be cleared) otherwise.
  bool frame_run(std::span<const std::uint8_t> bytes);
  bool tile(std::span<const std::uint8_t> bytes);
  bool simulate(std::span<const std::uint8_t> bytes);
  std::uint32_t first_alive(FrameKind kind);
  void unlink(std::uint32_t t);
  // Whether the bytes of the alive tiles around the junction in front of `right` hold the
  // pattern across it.
  bool straddles(std::span<const std::uint8_t> bytes, std::uint32_t left, std::uint32_t right,
                 std::span<const std::uint8_t> pattern) const;
  // Result of looking for the first resynchronisation marker among the alive tiles.
  enum class Resync { kNone, kFound, kUnsure };
  Resync resynchronise(std::span<const std::uint8_t> bytes);
  void order_and_keep();

  FrameClassifier classifier_;
  std::vector<std::uint8_t> marker_;

  std::vector<Tile> tiles_;
  std::vector<std::uint32_t> by_kind_[kFrameKindCount];
  std::size_t cursor_[kFrameKindCount] = {};
  std::uint32_t present_ = 0;  // a bit per kind that may still have an alive frame
  std::vector<bool> alive_;
  std::uint32_t head_ = kNil;

  std::vector<PlannedStep> steps_;
  std::vector<std::uint32_t> arrival_;  // indexes into steps_, unless in_arrival_order_
  bool in_arrival_order_ = false;
  std::vector<std::uint32_t> resyncs_;  // steps, in order
  std::vector<ByteRange> kept_;
};

}  // namespace pacenet::timing
