#pragma once
// BlockSearch: finds the first occurrence of one address block in an accumulator, in place. The
// decoder offers the whole accumulated buffer to every parser on every read, so a frame that
// arrives in many pieces would otherwise be searched again from the start each time; a
// BlockSearch remembers how far it looked and, while no byte has left the accumulator, searches
// only the bytes appended since (plus the block's length less one, for a block that straddles
// the old end). Any removal starts the search afresh.
//
// Thread-safety: one thread at a time, like the accumulator it searches.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "timing/address_block.h"
#include "timing/byte_accumulator.h"

namespace pacenet::timing {

class BlockSearch {
 public:
  explicit BlockSearch(AddressBlock block) : block_(block) {}

  const AddressBlock& block() const { return block_; }

  // Index of the first occurrence of the block in accumulator.view(), or none.
  std::optional<std::size_t> find(const ByteAccumulator& accumulator);

 private:
  AddressBlock block_;
  // The accumulator state the fields below describe; 0 is never a removal epoch.
  std::uint64_t epoch_ = 0;
  std::size_t searched_ = 0;  // no occurrence lies wholly within bytes [0, searched_)
  std::optional<std::size_t> found_;
};

}  // namespace pacenet::timing
