#include "timing/bytes/byte_accumulator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

namespace pacenet::timing {
namespace {

std::uint64_t next_epoch() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

ByteAccumulator::ByteAccumulator() : epoch_(next_epoch()) { data_.reserve(kInitialCapacity); }

void ByteAccumulator::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // Moving the live bytes down costs no more than the bytes consumed since the last move.
  if (begin_ > 0 && begin_ >= size()) compact();
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void ByteAccumulator::write(std::span<const std::uint8_t> bytes, std::size_t offset,
                            std::size_t length) {
  if (offset > bytes.size() || length > bytes.size() - offset) {
    throw std::out_of_range("cannot append " + std::to_string(length) + " bytes from offset " +
                            std::to_string(offset) + " of " + std::to_string(bytes.size()));
  }
  write(bytes.subspan(offset, length));
}

std::vector<std::uint8_t> ByteAccumulator::to_bytes() const {
  const auto bytes = view();
  return {bytes.begin(), bytes.end()};
}

void ByteAccumulator::reset() {
  std::vector<std::uint8_t> fresh;
  fresh.reserve(kInitialCapacity);
  data_.swap(fresh);
  begin_ = 0;
  epoch_ = next_epoch();
  log_.clear();
  log_next_ = 0;
}

void ByteAccumulator::remove_prefix(std::size_t n) {
  if (n > size()) {
    throw std::invalid_argument("cannot remove " + std::to_string(n) + " bytes of " +
                                std::to_string(size()));
  }
  if (n == 0) return;
  log_removal(0, n);
  begin_ += n;
  if (empty()) drop_contents();
}

void ByteAccumulator::remove_byte_range(std::size_t start, std::size_t end) {
  if (end < start) {
    throw std::invalid_argument("byte range ends (" + std::to_string(end) + ") before it starts (" +
                                std::to_string(start) + ")");
  }
  if (end > size()) {
    throw std::out_of_range("byte range [" + std::to_string(start) + ", " + std::to_string(end) +
                            ") ends beyond " + std::to_string(size()) + " bytes");
  }
  if (start == end) return;
  log_removal(start, end);
  const auto first = data_.begin() + static_cast<std::ptrdiff_t>(begin_);
  const std::size_t tail = size() - end;
  if (start <= tail) {
    // Shift the front up over the gap; the front is usually short (bytes ahead of a frame).
    std::move_backward(first, first + static_cast<std::ptrdiff_t>(start),
                       first + static_cast<std::ptrdiff_t>(end));
    begin_ += end - start;
  } else {
    std::move(first + static_cast<std::ptrdiff_t>(end), data_.end(),
              first + static_cast<std::ptrdiff_t>(start));
    data_.resize(data_.size() - (end - start));
  }
  if (empty()) drop_contents();
}

void ByteAccumulator::retain(std::span<const ByteRange> ranges) {
  std::size_t kept = 0;
  std::size_t last_end = 0;
  for (const auto& range : ranges) {
    if (range.start < last_end || range.end < range.start || range.end > size()) {
      throw std::invalid_argument("ranges to keep must ascend within " + std::to_string(size()) +
                                  " bytes");
    }
    last_end = range.end;
    kept += range.end - range.start;
  }
  if (kept == size()) return;
  std::uint8_t* const base = data_.data() + begin_;
  std::size_t out = 0;
  for (const auto& range : ranges) {
    const std::size_t length = range.end - range.start;
    if (range.start != out) std::memmove(base + out, base + range.start, length);
    out += length;
  }
  data_.resize(begin_ + out);
  epoch_ = next_epoch();
  log_.clear();
  log_next_ = 0;
  if (empty()) drop_contents();
}

void ByteAccumulator::log_removal(std::size_t start, std::size_t end) {
  const LoggedRemoval entry{epoch_, {start, end}};
  if (log_.size() < kRemovalLogSize) {
    log_.push_back(entry);
  } else {
    log_[log_next_] = entry;
    log_next_ = (log_next_ + 1) % kRemovalLogSize;
  }
  epoch_ = next_epoch();
}

void ByteAccumulator::drop_contents() {
  // A burst of large frames must not pin its memory for the life of the link. The removal log
  // stays: whoever asks can still learn which removal emptied it.
  if (data_.capacity() > kRetainedCapacity) {
    std::vector<std::uint8_t> fresh;
    fresh.reserve(kInitialCapacity);
    data_.swap(fresh);
    begin_ = 0;
  } else {
    data_.clear();
    begin_ = 0;
  }
}

void ByteAccumulator::compact() {
  data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(begin_));
  begin_ = 0;
}

}  // namespace pacenet::timing
