#pragma once
// BlockSearch: finds the first occurrence of one address block in an accumulator, in place. The
// decoder offers the whole accumulated buffer to every parser on every read, so searching it
// from the start each time would cost time quadratic in the bytes received: for a frame that
// arrives in many pieces, and for a burst of many frames in one read (each cut would make every
// other parser search the whole rest again).
//
// A BlockSearch therefore remembers what it has seen. Appended bytes are searched on their own
// (plus the block's length less one, for a block that straddles the old end). When bytes have
// been cut out, it replays the accumulator's removals on what it knew and then looks only at the
// few bytes around each cut, where two formerly separate pieces now meet and could form a new
// occurrence. Only when the accumulator no longer remembers the removals (reset, a long run of
// cuts between two searches, another accumulator) does it search from the start.
//
// Thread-safety: one thread at a time, like the accumulator it searches.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "timing/bytes/byte_accumulator.h"
#include "timing/frames/address_block.h"

namespace pacenet::timing {

class BlockSearch {
 public:
  // More seams than this are given up: the search starts again before the first of them.
  static constexpr std::size_t kMaxSeams = 64;

  explicit BlockSearch(AddressBlock block) : block_(block) {}

  const AddressBlock& block() const { return block_; }

  // Index of the first occurrence of the block in accumulator.view(), or none.
  std::optional<std::size_t> find(const ByteAccumulator& accumulator);

 private:
  void forget();
  void replay(const ByteRemoval& removal);
  void add_seam(std::size_t position);
  std::optional<std::size_t> first_at_seams(std::span<const std::uint8_t> bytes,
                                            std::size_t before) const;

  AddressBlock block_;
  // The accumulator state the fields below describe; 0 is never a removal epoch.
  std::uint64_t epoch_ = 0;
  // No occurrence lies wholly within bytes [0, limit_), except ones that cross a seam.
  std::size_t limit_ = 0;
  // An occurrence known to start here, with none before it except ones crossing a seam; when
  // set, limit_ == *found_ + block length - 1.
  std::optional<std::size_t> found_;
  // Ascending positions p where bytes p - 1 and p became neighbours through a cut.
  std::vector<std::size_t> seams_;
};

}  // namespace pacenet::timing
