#pragma once
// ByteAccumulator: the bytes a link has received and the decoder has not consumed yet. Bytes are
// appended at the end and leave from anywhere: a frame parser cuts its frame out of the middle
// (the bytes in front of it stay), the decoder drops a prefix.
//
// Costs, so that decoding stays linear in the bytes received: write() is amortised O(length);
// remove_prefix() is O(1) (a start offset moves; the dead front is reclaimed by the next write
// once it outweighs the live bytes); remove_byte_range() moves whichever side of the range is
// shorter; retain() moves the bytes kept once, however many ranges go. view() never copies.
//
// Searches over the bytes (BlockSearch) remember what they have seen. removal_epoch() tells them
// whether bytes have left since, and replay_removals_since() which ones, so that they need to
// look again only at the bytes appended and around the cuts, never at the whole buffer again.
//
// Thread-safety: one thread at a time (the link's reader thread).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pacenet::timing {

// Bytes [start, end), in the positions they had just before they were removed.
struct ByteRemoval {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Bytes [start, end).
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

class ByteAccumulator {
 public:
  static constexpr std::size_t kInitialCapacity = 32;
  // Memory kept for reuse once the accumulator runs empty; anything above is given back.
  static constexpr std::size_t kRetainedCapacity = 1 << 20;
  // How many of the latest removals replay_removals_since() remembers.
  static constexpr std::size_t kRemovalLogSize = 1024;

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
  // Empties the accumulator, gives back the memory it grew to and forgets its removals.
  void reset();

  // Keeps only the bytes from position n on. Throws std::invalid_argument, removing nothing,
  // when n is above size().
  void remove_prefix(std::size_t n);
  // Removes the bytes [start, end); those before and after stay, in order. Throws
  // std::invalid_argument when end is below start and std::out_of_range when end is above
  // size(), removing nothing either way.
  void remove_byte_range(std::size_t start, std::size_t end);
  // Keeps only the bytes in `ranges` (ascending, not overlapping, within size()), in order, moving
  // each byte at most once. The removals are not remembered one by one: searches start afresh.
  // Throws std::invalid_argument, keeping everything, when the ranges are not so.
  void retain(std::span<const ByteRange> ranges);

  // Changes whenever bytes leave (reset, remove_prefix, a non-empty remove_byte_range) and never
  // when they are appended. Unique across all accumulators of the process, so a value seen on one
  // accumulator never comes back on another.
  std::uint64_t removal_epoch() const { return epoch_; }
  // Calls visit(ByteRemoval) for each removal since removal_epoch() was `epoch`, oldest first,
  // and returns true. Returns false, calling nothing, when that epoch is not one this
  // accumulator remembers (too many removals ago, before a reset, or another accumulator's).
  template <class Visit>
  bool replay_removals_since(std::uint64_t epoch, Visit&& visit) const;

 private:
  struct LoggedRemoval {
    std::uint64_t epoch_before;
    ByteRemoval removal;
  };

  void log_removal(std::size_t start, std::size_t end);
  void compact();
  void drop_contents();

  std::vector<std::uint8_t> data_;
  std::size_t begin_ = 0;  // data_[0, begin_) is consumed
  std::uint64_t epoch_;
  std::vector<LoggedRemoval> log_;  // a ring of up to kRemovalLogSize entries
  std::size_t log_next_ = 0;        // where the next entry goes once the ring is full
};

template <class Visit>
bool ByteAccumulator::replay_removals_since(std::uint64_t epoch, Visit&& visit) const {
  if (epoch == epoch_) return true;
  // Entries in age order: log_next_ .. end, then 0 .. log_next_ (only once the ring is full).
  const std::size_t count = log_.size();
  const auto at = [&](std::size_t i) -> const LoggedRemoval& {
    return log_[(log_next_ + i) % count];
  };
  std::size_t first = count;
  for (std::size_t i = count; i-- > 0;) {
    if (at(i).epoch_before == epoch) {
      first = i;
      break;
    }
  }
  if (first == count) return false;
  for (std::size_t i = first; i < count; ++i) visit(at(i).removal);
  return true;
}

}  // namespace pacenet::timing
