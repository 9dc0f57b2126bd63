#include "timing/block_search.h"

#include "timing/byte_util.h"

namespace pacenet::timing {

std::optional<std::size_t> BlockSearch::find(const ByteAccumulator& accumulator) {
  const auto bytes = accumulator.view();
  const auto pattern = block_.bytes();
  if (accumulator.removal_epoch() != epoch_) {
    epoch_ = accumulator.removal_epoch();
    searched_ = 0;
    found_.reset();
  } else if (found_) {
    return found_;  // only appended since: the first occurrence cannot move
  }
  if (bytes.size() >= pattern.size()) {
    // An occurrence may begin up to pattern.size() - 1 bytes before the old end.
    const std::size_t overlap = pattern.size() - 1;
    const std::size_t from = searched_ > overlap ? searched_ - overlap : 0;
    const std::int64_t at =
        ByteUtil::index_of_bytes_from(bytes, static_cast<std::int64_t>(from), pattern);
    if (at >= 0) {
      found_ = static_cast<std::size_t>(at);
      return found_;
    }
  }
  searched_ = bytes.size();
  return std::nullopt;
}

}  // namespace pacenet::timing
