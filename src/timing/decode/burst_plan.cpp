#include "timing/decode/burst_plan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "timing/bytes/byte_search.h"
#include "timing/frames/frame_envelope.h"

namespace pacenet::timing {
namespace {

constexpr std::size_t index(FrameKind kind) { return static_cast<std::size_t>(kind); }

// No frame is shorter than its header.
constexpr std::size_t kSmallestFrame = FrameEnvelope::kHeaderSize;

// The kinds that the length-framed parsers take, which come before the notices.
constexpr std::uint32_t kFramedKinds = (1u << index(FrameKind::kShortNotice)) - 1;
static_assert(index(FrameKind::kLongNotice) == index(FrameKind::kShortNotice) + 1 &&
              index(FrameKind::kLongNotice) + 1 == kFrameKindCount);

}  // namespace

BurstPlan::BurstPlan(const FrameClassifier& classifier, std::vector<std::uint8_t> resync_marker)
    : classifier_(classifier), marker_(std::move(resync_marker)) {
  if (marker_.empty()) throw std::invalid_argument("BurstPlan: the resync marker is empty");
}

bool BurstPlan::plan(std::span<const std::uint8_t> bytes) {
  steps_.clear();
  arrival_.clear();
  in_arrival_order_ = false;
  resyncs_.clear();
  kept_.clear();
  if (frame_run(bytes)) return true;
  steps_.clear();
  tiles_.clear();
  for (auto& list : by_kind_) list.clear();
  std::fill(std::begin(cursor_), std::end(cursor_), 0);
  present_ = 0;
  if (!tile(bytes)) return false;
  steps_.reserve(tiles_.size());
  if (!simulate(bytes)) return false;
  order_and_keep();
  return true;
}

bool BurstPlan::frame_run(std::span<const std::uint8_t> bytes) {
  // The common read: whole frames of ours back to back and nothing else, with the address only
  // where each frame carries it. The chain then takes every frame, and no cut can join two
  // frames into a new address as long as no frame but the last ends in bytes where an address
  // could begin (its first byte among the last nine); in arrival order the steps are the frames
  // themselves.
  const auto address = classifier_.address();
  const std::size_t reach = FrameClassifier::kAddressSize - 1;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const FrameAt frame = classifier_.at(bytes, pos);  // also checks the address at pos + 4
    if (frame.state != FrameAt::State::kComplete) return false;
    if (pos == 0 && frame.size < bytes.size()) {
      // Room for as many frames as the bytes can hold, so that a large burst does not grow the
      // list step by step (only the pages used become resident).
      steps_.reserve(bytes.size() / kSmallestFrame + 1);
    }
    const std::size_t end = pos + frame.size;
    // The next address must be the next frame's own (or none behind the last frame).
    const std::size_t next = find_bytes(bytes, pos + FrameClassifier::kAddressOffset + 1, address);
    if (end < bytes.size()) {
      if (next != end + FrameClassifier::kAddressOffset) return false;
      const std::uint8_t* tail = bytes.data() + end - reach;
      bool may_begin = false;
      for (std::size_t i = 0; i < reach; ++i) may_begin |= tail[i] == address[0];
      if (may_begin) return false;
    } else if (next != kNotFound) {
      return false;
    }
    const bool notice = FrameClassifier::fixed_size(frame.kind) != 0;
    steps_.push_back({notice ? PlannedStep::Kind::kNotice : PlannedStep::Kind::kFrame, frame.kind,
                      pos, frame.size});
    pos = end;
  }
  in_arrival_order_ = true;
  return true;
}

bool BurstPlan::tile(std::span<const std::uint8_t> bytes) {
  const auto address = classifier_.address();
  const auto add = [this](std::size_t start, std::size_t size, int kind, bool complete) {
    const auto at = static_cast<std::uint32_t>(tiles_.size());
    Tile t{start, size, static_cast<std::int16_t>(kind), complete};
    if (at > 0) {
      t.prev = at - 1;
      tiles_.back().next = at;
    }
    tiles_.push_back(t);
    if (kind >= 0) {
      by_kind_[kind].push_back(at);
      present_ |= 1u << kind;
    }
  };
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  std::size_t a = find_bytes(bytes, 0, address);
  while (pos < n) {
    if (a == kNotFound) {
      add(pos, n - pos, -1, false);
      break;
    }
    if (a < pos + FrameClassifier::kAddressOffset) return false;  // inside a frame, or no room
    const std::size_t b = a - FrameClassifier::kAddressOffset;
    if (b > pos) add(pos, b - pos, -1, false);
    const FrameAt frame = classifier_.at(bytes, b);
    switch (frame.state) {
      case FrameAt::State::kUndecided:
        // An 18-byte block not yet whole: no parser sees it yet, and nothing follows it.
        add(b, n - b, -1, false);
        return true;
      case FrameAt::State::kNone:
      case FrameAt::State::kBadLength:
        return false;
      case FrameAt::State::kIncomplete:
        if (find_bytes(bytes, a + 1, address) != kNotFound) return false;
        add(b, n - b, static_cast<int>(frame.kind), false);
        return true;
      case FrameAt::State::kComplete:
        add(b, frame.size, static_cast<int>(frame.kind), true);
        pos = b + frame.size;
        a = find_bytes(bytes, a + 1, address);
        break;
    }
  }
  // An address left over lies inside the last frame.
  return a == kNotFound;
}

std::uint32_t BurstPlan::first_alive(FrameKind kind) {
  const std::uint32_t bit = 1u << index(kind);
  if ((present_ & bit) == 0) return kNil;
  const auto& list = by_kind_[index(kind)];
  std::size_t& at = cursor_[index(kind)];
  while (at < list.size() && !alive_[list[at]]) ++at;
  if (at < list.size()) return list[at];
  present_ &= ~bit;
  return kNil;
}

void BurstPlan::unlink(std::uint32_t t) {
  Tile& tile = tiles_[t];
  alive_[t] = false;
  if (tile.prev != kNil) tiles_[tile.prev].next = tile.next;
  if (tile.next != kNil) tiles_[tile.next].prev = tile.prev;
  if (head_ == t) head_ = tile.next;
}

bool BurstPlan::simulate(std::span<const std::uint8_t> bytes) {
  alive_.assign(tiles_.size(), true);
  head_ = tiles_.empty() ? kNil : 0;
  const auto address = classifier_.address();
  const auto complete = [this](std::uint32_t t) { return t != kNil && tiles_[t].complete; };
  for (;;) {
    // The chain, in its order: the framed kinds are numbered in it. A kind takes its first
    // frame when that is whole; of a two-block family only the first block present counts.
    std::uint32_t taken = kNil;
    for (std::uint32_t kinds = present_ & kFramedKinds; kinds != 0; kinds &= kinds - 1) {
      const auto kind = static_cast<FrameKind>(__builtin_ctz(kinds));
      const std::uint32_t t = first_alive(kind);
      if (t == kNil) continue;
      if (tiles_[t].complete) {
        taken = t;
        break;
      }
      if (kind == FrameKind::kUpdate51) kinds &= ~(1u << index(FrameKind::kUpdate52));
      if (kind == FrameKind::kDetail53) kinds &= ~(1u << index(FrameKind::kDetail56));
    }
    if (taken != kNil) {
      const Tile& tile = tiles_[taken];
      if (tile.prev != kNil && tile.next != kNil &&
          straddles(bytes, tile.prev, tile.next, address)) {
        return false;  // the cut would make an address that the bytes do not show now
      }
      tiles_[taken].step = static_cast<std::uint32_t>(steps_.size());
      steps_.push_back(
          {PlannedStep::Kind::kFrame, static_cast<FrameKind>(tile.kind), tile.start, tile.size});
      unlink(taken);
      continue;
    }

    // The notice that begins first, with everything in front of it.
    const std::uint32_t short_notice = first_alive(FrameKind::kShortNotice);
    const std::uint32_t long_notice = first_alive(FrameKind::kLongNotice);
    std::uint32_t notice = short_notice;
    if (notice == kNil ||
        (long_notice != kNil && tiles_[long_notice].start < tiles_[notice].start)) {
      notice = long_notice;
    }
    if (complete(notice)) {
      const Tile& tile = tiles_[notice];
      tiles_[notice].step = static_cast<std::uint32_t>(steps_.size());
      steps_.push_back(
          {PlannedStep::Kind::kNotice, static_cast<FrameKind>(tile.kind), tile.start, tile.size});
      while (head_ != notice) unlink(head_);
      unlink(notice);
      continue;
    }

    switch (resynchronise(bytes)) {
      case Resync::kFound:
        continue;
      case Resync::kNone:
        return true;
      case Resync::kUnsure:
        return false;
    }
  }
}

BurstPlan::Resync BurstPlan::resynchronise(std::span<const std::uint8_t> bytes) {
  const std::size_t length = marker_.size();
  for (std::uint32_t t = head_; t != kNil; t = tiles_[t].next) {
    const Tile& tile = tiles_[t];
    if (tile.prev != kNil && straddles(bytes, tile.prev, t, marker_)) return Resync::kUnsure;
    const std::size_t at = find_bytes(bytes.subspan(tile.start, tile.size), 0, marker_);
    if (at == kNotFound) continue;
    if (tile.kind >= 0) return Resync::kUnsure;  // a marker inside a frame

    // Everything up to the marker and the byte after it goes.
    std::uint32_t last = t;
    std::size_t cut = at + length + 1;
    if (cut > tile.size) {
      last = tile.next;
      if (last == kNil) return Resync::kNone;  // that byte is still to come
      if (tiles_[last].kind >= 0) return Resync::kUnsure;
      cut = 1;
    }
    PlannedStep step{PlannedStep::Kind::kResync, FrameKind::kStatus, tile.start + at, 0};
    while (head_ != last) {
      step.size += tiles_[head_].size;
      unlink(head_);
    }
    Tile& rest = tiles_[last];
    step.size += cut;
    rest.start += cut;
    rest.size -= cut;
    if (rest.size == 0) unlink(last);
    resyncs_.push_back(static_cast<std::uint32_t>(steps_.size()));
    steps_.push_back(step);
    return Resync::kFound;
  }
  return Resync::kNone;
}

bool BurstPlan::straddles(std::span<const std::uint8_t> bytes, std::uint32_t left,
                          std::uint32_t right, std::span<const std::uint8_t> pattern) const {
  // An occurrence across the junction begins in the last `reach` alive bytes in front of it and
  // ends in the first `reach` behind it. Those bytes are gathered into a small window, byte by
  // byte (a few at most), and only where one in front could begin the pattern.
  const std::size_t reach = pattern.size() - 1;
  if (reach == 0) return false;
  std::array<std::uint8_t, 256> fixed;
  std::vector<std::uint8_t> large;
  std::uint8_t* window = fixed.data();
  if (2 * reach > fixed.size()) {
    large.resize(2 * reach);
    window = large.data();
  }
  std::size_t before = 0;
  bool may_begin = false;
  for (std::uint32_t t = left; t != kNil && before < reach; t = tiles_[t].prev) {
    const Tile& tile = tiles_[t];
    const std::size_t take = std::min(tile.size, reach - before);
    const std::uint8_t* from = bytes.data() + tile.start + tile.size - take;
    for (std::size_t i = take; i-- > 0;) {
      const std::uint8_t byte = from[i];
      window[reach - 1 - before] = byte;
      may_begin = may_begin || byte == pattern[0];
      ++before;
    }
  }
  if (!may_begin) return false;
  std::size_t after = 0;
  for (std::uint32_t t = right; t != kNil && after < reach; t = tiles_[t].next) {
    const Tile& tile = tiles_[t];
    const std::size_t take = std::min(tile.size, reach - after);
    const std::uint8_t* from = bytes.data() + tile.start;
    for (std::size_t i = 0; i < take; ++i) window[reach + after++] = from[i];
  }
  // Shorter than the pattern on each side, so any occurrence in the window crosses the junction.
  const std::uint8_t* first = window + reach - before;
  const std::size_t size = before + after;
  for (std::size_t i = 0; i < before && i + pattern.size() <= size; ++i) {
    if (first[i] == pattern[0] && std::equal(pattern.begin(), pattern.end(), first + i)) {
      return true;
    }
  }
  return false;
}

void BurstPlan::release_large() {
  if (tiles_.capacity() <= kRetainedFrames && steps_.capacity() <= kRetainedFrames) return;
  tiles_ = {};
  for (auto& list : by_kind_) list = {};
  alive_ = {};
  steps_ = {};
  arrival_ = {};
  resyncs_ = {};
  kept_ = {};
}

void BurstPlan::order_and_keep() {
  arrival_.reserve(steps_.size());
  std::size_t r = 0;
  for (const Tile& tile : tiles_) {
    if (tile.step == kNil) continue;
    while (r < resyncs_.size() && steps_[resyncs_[r]].start < tile.start) {
      arrival_.push_back(resyncs_[r++]);
    }
    arrival_.push_back(tile.step);
  }
  while (r < resyncs_.size()) arrival_.push_back(resyncs_[r++]);

  for (std::uint32_t t = head_; t != kNil; t = tiles_[t].next) {
    const Tile& tile = tiles_[t];
    if (!kept_.empty() && kept_.back().end == tile.start) {
      kept_.back().end = tile.start + tile.size;
    } else {
      kept_.push_back({tile.start, tile.start + tile.size});
    }
  }
}

}  // namespace pacenet::timing
