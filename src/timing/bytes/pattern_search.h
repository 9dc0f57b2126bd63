#pragma once
// PatternSearch: finds the first occurrence of a fixed byte pattern (the decoder's markers) in an
// accumulator, remembering what it has already ruled out, so that a decoder that looks for a
// marker after every read does not rescan the whole buffer each time.
//
// It works as BlockSearch does for address blocks: appended bytes are searched on their own (plus
// the pattern's length less one across the old end); after cuts it replays the accumulator's
// removals and looks again only around the seams; when the accumulator no longer remembers the
// removals it starts from the beginning.
//
// Thread-safety: one thread at a time, like the accumulator it searches.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "timing/bytes/byte_accumulator.h"

namespace pacenet::timing {

class PatternSearch {
 public:
  // More seams than this are given up: the search starts again before the first of them.
  static constexpr std::size_t kMaxSeams = 64;

  // REQUIRES: pattern is not empty (std::invalid_argument otherwise).
  explicit PatternSearch(std::vector<std::uint8_t> pattern);

  std::span<const std::uint8_t> pattern() const { return pattern_; }

  // Index of the first occurrence of the pattern in accumulator.view(), or none.
  std::optional<std::size_t> find(const ByteAccumulator& accumulator);

 private:
  void forget();
  void replay(const ByteRemoval& removal);
  void add_seam(std::size_t position);
  std::optional<std::size_t> first_at_seams(std::span<const std::uint8_t> bytes,
                                            std::size_t before) const;

  std::vector<std::uint8_t> pattern_;
  std::uint64_t epoch_ = 0;  // the accumulator state described below; 0 is never an epoch
  // No occurrence lies wholly within [0, limit_), except ones that cross a seam.
  std::size_t limit_ = 0;
  // Ascending positions p where bytes p - 1 and p became neighbours through a cut.
  std::vector<std::size_t> seams_;
};

}  // namespace pacenet::timing
