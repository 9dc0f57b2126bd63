#include "timing/bytes/pattern_search.h"

#include <algorithm>
#include <stdexcept>

#include "timing/bytes/byte_search.h"

namespace pacenet::timing {

PatternSearch::PatternSearch(std::vector<std::uint8_t> pattern) : pattern_(std::move(pattern)) {
  if (pattern_.empty()) throw std::invalid_argument("PatternSearch: the pattern is empty");
}

std::optional<std::size_t> PatternSearch::find(const ByteAccumulator& accumulator) {
  const auto bytes = accumulator.view();
  const std::size_t overlap = pattern_.size() - 1;
  if (accumulator.removal_epoch() != epoch_) {
    const bool replayed = epoch_ != 0 && accumulator.replay_removals_since(
                                             epoch_, [this](const ByteRemoval& r) { replay(r); });
    if (!replayed) forget();
    epoch_ = accumulator.removal_epoch();
  }
  const std::size_t from = limit_ > overlap ? limit_ - overlap : 0;
  const auto at_seam = first_at_seams(bytes, from);
  seams_.clear();
  if (at_seam) {
    // Everything before it has been ruled out; the next search may start at it again.
    limit_ = *at_seam + overlap;
    return at_seam;
  }
  if (bytes.size() >= pattern_.size() && from < bytes.size()) {
    const std::size_t at = find_bytes(bytes, from, pattern_);
    if (at != kNotFound) {
      limit_ = at + overlap;
      return at;
    }
  }
  limit_ = bytes.size();
  return std::nullopt;
}

void PatternSearch::forget() {
  limit_ = 0;
  seams_.clear();
}

void PatternSearch::replay(const ByteRemoval& removal) {
  const std::size_t s = removal.start;
  const std::size_t e = removal.end;
  const std::size_t removed = e - s;
  for (auto& p : seams_) p = p <= s ? p : (p >= e ? p - removed : s);
  seams_.erase(std::unique(seams_.begin(), seams_.end()), seams_.end());
  if (limit_ <= s) return;
  if (limit_ <= e) {
    limit_ = s;
    return;
  }
  limit_ -= removed;
  add_seam(s);
}

void PatternSearch::add_seam(std::size_t position) {
  if (position == 0) return;  // nothing in front to join with
  seams_.insert(std::lower_bound(seams_.begin(), seams_.end(), position), position);
  seams_.erase(std::unique(seams_.begin(), seams_.end()), seams_.end());
  if (seams_.size() > kMaxSeams) {
    const std::size_t overlap = pattern_.size() - 1;
    limit_ = std::min(limit_, seams_.front() > overlap ? seams_.front() - overlap : 0);
    seams_.clear();
  }
}

std::optional<std::size_t> PatternSearch::first_at_seams(std::span<const std::uint8_t> bytes,
                                                         std::size_t before) const {
  const std::size_t overlap = pattern_.size() - 1;
  for (const std::size_t seam : seams_) {
    // An occurrence across the seam starts in [seam - overlap, seam - 1]; seams ascend, so the
    // first one found is the earliest.
    const std::size_t start = seam > overlap ? seam - overlap : 0;
    if (start >= before || start >= bytes.size()) continue;
    const auto window = bytes.first(std::min(bytes.size(), seam + overlap));
    const std::size_t at = find_bytes(window, start, pattern_);
    if (at != kNotFound && at < before) return at;
  }
  return std::nullopt;
}

}  // namespace pacenet::timing
