#pragma once
// ByteAccumulator: the bytes a link has received and the decoder has not consumed yet. Bytes are
// appended at the end and leave from anywhere: a frame parser cuts its frame out of the middle
// (the bytes in front of it stay), the decoder drops a prefix.
//
// Costs, so that decoding stays linear in the bytes received: write() is amortised O(length);
// remove_prefix() is O(1) (a start offset moves; the dead front is reclaimed by the next write
// once it outweighs the live bytes); remove_byte_range() moves whichever side of the range is
// shorter. view() never copies. removal_epoch() lets a search over the bytes remember how far it
// got: as long as nothing has left, earlier results still hold and only new bytes need a look.
//
// Thread-safety: one thread at a time (the link's reader thread).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pacenet::timing {

class ByteAccumulator {
 public:
  static constexpr std::size_t kInitialCapacity = 32;
  // Memory kept for reuse once the accumulator runs empty; anything above is given back.
  static constexpr std::size_t kRetainedCapacity = 1 << 20;

  ByteAccumulator();

  // Appends all of `bytes`.
  void write(std::span<const std::uint8_t> bytes);
  // Appends bytes[offset, offset + length). Throws std::out_of_range, appending nothing, when the
  // range does not lie within `bytes`.
  void write(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length);

  std::size_t size() const { return data_.size() - begin_; }
  bool empty() const { return size() == 0; }
  // A copy of the contents.
  std::vector<std::uint8_t> to_bytes() const;
  // The contents in place. Valid until the next non-const call.
  std::span<const std::uint8_t> view() const { return {data_.data() + begin_, size()}; }
  // Empties the accumulator and gives back the memory it grew to.
  void reset();
  // Changes whenever bytes leave (reset, remove_prefix, a non-empty remove_byte_range) and never
  // when they are appended. Unique across all accumulators of the process, so a value seen on one
  // accumulator never comes back on another.
  std::uint64_t removal_epoch() const { return epoch_; }

  // Keeps only the bytes from position n on. Throws std::invalid_argument, removing nothing,
  // when n is above size().
  void remove_prefix(std::size_t n);
  // Removes the bytes [start, end); those before and after stay, in order. Throws
  // std::invalid_argument when end is below start and std::out_of_range when end is above
  // size(), removing nothing either way.
  void remove_byte_range(std::size_t start, std::size_t end);

 private:
  void compact();
  void drop_contents();

  std::vector<std::uint8_t> data_;
  std::size_t begin_ = 0;  // data_[0, begin_) is consumed
  std::uint64_t epoch_;
};

}  // namespace pacenet::timing
