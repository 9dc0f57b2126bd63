#pragma once
// FrameBurstOrder: puts a burst of received frames into the order in which the decoder's parser
// chain would take them, so that the chain then always finds its next frame at the front.
//
// The chain takes, on every decode, the first frame of the earliest parser that has a complete
// one, wherever it lies in the buffer; a burst of many frames of mixed kinds is therefore cut
// from the middle again and again, and every such cut moves bytes. Reordering once, in a pass
// linear in the burst, gives the chain the same frames in the same order with cuts only at the
// front, and leaves the same bytes behind when the chain stops.
//
// It applies only where that equivalence is plain: the bytes are a run of frames addressed to
// this link, one straight after the other, each recognised by its address block (the notice
// frames included), every one complete except perhaps the last; no address block or
// resynchronisation marker occurs anywhere else, also not across the joins that the chain's cuts
// or the new order make. Anything else (garbage, a bad length field, a frame the chain would
// hold back behind an incomplete one of its family is fine) is left to the chain as it is.
//
// Stateless apart from the identity and marker; one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "timing/local_identity.h"

namespace pacenet::timing {

class FrameBurstOrder final {
 public:
  FrameBurstOrder(const LocalIdentity& identity, std::vector<std::uint8_t> resync_marker);

  // `bytes` in the chain's order, or none when they are not a clean run of at least two complete
  // frames or are in that order already.
  std::optional<std::vector<std::uint8_t>> reorder(std::span<const std::uint8_t> bytes) const;

 private:
  struct Tile {
    std::size_t start = 0;
    std::size_t size = 0;
    int kind = 0;
    bool complete = false;
  };

  // The kind of frame whose address block starts at bytes[at], or -1.
  int kind_at(std::span<const std::uint8_t> bytes, std::size_t at) const;
  bool crosses(std::span<const std::uint8_t> bytes, const Tile& left, const Tile& right) const;

  std::array<std::uint8_t, 10> address_{};  // session id and MAC, as every block carries them
  std::vector<std::uint8_t> marker_;
};

}  // namespace pacenet::timing
