#include "timing/frames/block_search.h"

#include <algorithm>

#include "timing/bytes/byte_search.h"

namespace pacenet::timing {

std::optional<std::size_t> BlockSearch::find(const ByteAccumulator& accumulator) {
  const auto bytes = accumulator.view();
  const auto pattern = block_.bytes();
  const std::size_t overlap = pattern.size() - 1;
  if (accumulator.removal_epoch() != epoch_) {
    const bool replayed = epoch_ != 0 && accumulator.replay_removals_since(
                                             epoch_, [this](const ByteRemoval& r) { replay(r); });
    if (!replayed) forget();
    epoch_ = accumulator.removal_epoch();
  }

  // Anything before `from` that is not at a seam has been ruled out.
  const std::size_t from = found_ ? *found_ : (limit_ > overlap ? limit_ - overlap : 0);
  if (const auto at_seam = first_at_seams(bytes, from)) {
    found_ = *at_seam;
    limit_ = *at_seam + overlap;
    seams_.clear();
    return found_;
  }
  seams_.clear();
  if (found_) return found_;
  if (bytes.size() >= pattern.size() && from < bytes.size()) {
    const std::size_t at = find_bytes(bytes, from, pattern);
    if (at != kNotFound) {
      found_ = at;
      limit_ = *found_ + overlap;
      return found_;
    }
  }
  limit_ = bytes.size();
  return std::nullopt;
}

void BlockSearch::forget() {
  limit_ = 0;
  found_.reset();
  seams_.clear();
}

void BlockSearch::replay(const ByteRemoval& removal) {
  const std::size_t s = removal.start;
  const std::size_t e = removal.end;
  const std::size_t removed = e - s;
  const std::size_t length = block_.bytes().size();
  for (auto& p : seams_) p = p <= s ? p : (p >= e ? p - removed : s);
  seams_.erase(std::unique(seams_.begin(), seams_.end()), seams_.end());

  if (found_) {
    if (*found_ + length <= s) return;  // wholly in front of the cut: still the first
    if (*found_ >= e) {                 // wholly behind it: moves down
      *found_ -= removed;
      limit_ = *found_ + length - 1;
      add_seam(s);
      return;
    }
    found_.reset();  // the cut took bytes of it; nothing before it was an occurrence
  }
  if (limit_ <= s) return;
  if (limit_ <= e) {
    limit_ = s;
    return;
  }
  limit_ -= removed;
  add_seam(s);
}

void BlockSearch::add_seam(std::size_t position) {
  if (position == 0) return;  // nothing in front to join with
  seams_.insert(std::lower_bound(seams_.begin(), seams_.end(), position), position);
  seams_.erase(std::unique(seams_.begin(), seams_.end()), seams_.end());
  if (seams_.size() > kMaxSeams) {
    // Give up the seams, and the claim on what lies beyond the first of them.
    const std::size_t overlap = block_.bytes().size() - 1;
    limit_ = std::min(limit_, seams_.front() > overlap ? seams_.front() - overlap : 0);
    found_.reset();
    seams_.clear();
  }
}

std::optional<std::size_t> BlockSearch::first_at_seams(std::span<const std::uint8_t> bytes,
                                                       std::size_t before) const {
  const auto pattern = block_.bytes();
  const std::size_t overlap = pattern.size() - 1;
  std::optional<std::size_t> first;
  for (const std::size_t seam : seams_) {
    // An occurrence across the seam starts in [seam - overlap, seam - 1].
    const std::size_t start = seam > overlap ? seam - overlap : 0;
    if (start >= before || start >= bytes.size()) continue;
    const auto window = bytes.first(std::min(bytes.size(), seam + overlap));
    const std::size_t at = find_bytes(window, start, pattern);
    if (at != kNotFound && at < before && (!first || at < *first)) {
      first = at;
    }
  }
  return first;
}

}  // namespace pacenet::timing
