#include "timing/frame_burst_order.h"

#include <algorithm>

#include "timing/byte_util.h"
#include "timing/frame_envelope.h"

namespace pacenet::timing {
namespace {

// The frame kinds with their block's first four bytes, grouped as the chain asks for them.
enum Kind {
  kStatus,
  kDefinition,
  kRows24,
  kRows25,
  kRows26,
  kRows27,
  kValueList,
  kRecordList,
  kUpdate51,
  kUpdate52,
  kDetail53,
  kDetail56,
  kShortNotice,
  kLongNotice,
  kKindCount,
};

struct KindInfo {
  std::array<std::uint8_t, 4> head;
  std::size_t fixed_size;  // 0 for length-framed frames
  bool source_tag;         // the 18-byte block
};

constexpr std::array<KindInfo, kKindCount> kKinds{{
    {{0x03, 0x00, 0x38, 0x00}, 0, false},
    {{0x21, 0x80, 0x38, 0x00}, 0, false},
    {{0x24, 0x80, 0x38, 0x00}, 0, false},
    {{0x25, 0x80, 0x38, 0x00}, 0, false},
    {{0x26, 0x80, 0x38, 0x00}, 0, false},
    {{0x27, 0x80, 0x38, 0x00}, 0, false},
    {{0x3B, 0x00, 0x00, 0x00}, 0, false},
    {{0x00, 0x80, 0x38, 0x00}, 0, false},
    {{0x51, 0x00, 0x38, 0x00}, 0, true},
    {{0x52, 0x00, 0x38, 0x00}, 0, true},
    {{0x53, 0x00, 0x38, 0x00}, 0, false},
    {{0x56, 0x00, 0x38, 0x00}, 0, false},
    {{0x00, 0x10, 0x00, 0x00}, 67, false},
    {{0x08, 0x02, 0x38, 0x00}, 83, false},
}};
constexpr std::array<std::uint8_t, 4> kSourceTag{0x00, 0x00, 0x05, 0x00};

// How a parser of the chain picks among its blocks.
enum class Rule { kSingle, kFirstComplete, kFirstPresent };
struct Step {
  Rule rule;
  std::array<int, 4> kinds;
  int count;
};
constexpr std::array<Step, 8> kChain{{
    {Rule::kSingle, {kStatus}, 1},
    {Rule::kSingle, {kDefinition}, 1},
    {Rule::kFirstComplete, {kRows24, kRows25, kRows26, kRows27}, 4},
    {Rule::kSingle, {kValueList}, 1},
    {Rule::kSingle, {kRecordList}, 1},
    {Rule::kFirstPresent, {kUpdate51, kUpdate52}, 2},
    {Rule::kFirstPresent, {kDetail53, kDetail56}, 2},
    {Rule::kFirstPresent, {kShortNotice, kLongNotice}, 2},  // the notice parser, asked last
}};
constexpr std::size_t kNoticeStep = 7;
constexpr std::size_t kAddressOffset = 4;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

}  // namespace

FrameBurstOrder::FrameBurstOrder(const LocalIdentity& identity,
                                 std::vector<std::uint8_t> resync_marker)
    : marker_(std::move(resync_marker)) {
  std::copy(identity.session_id.begin(), identity.session_id.end(), address_.begin());
  std::copy(identity.mac.begin(), identity.mac.end(), address_.begin() + 4);
}

int FrameBurstOrder::kind_at(std::span<const std::uint8_t> bytes, std::size_t at) const {
  if (bytes.size() - at < 14) return -1;
  if (!std::equal(address_.begin(), address_.end(), bytes.begin() + at + kAddressOffset)) {
    return -1;
  }
  for (int k = 0; k < kKindCount; ++k) {
    const auto& info = kKinds[k];
    if (!std::equal(info.head.begin(), info.head.end(), bytes.begin() + at)) continue;
    if (info.source_tag) {
      if (bytes.size() - at < 18) return -1;  // cannot tell yet
      if (!std::equal(kSourceTag.begin(), kSourceTag.end(), bytes.begin() + at + 14)) return -1;
    }
    return k;
  }
  return -1;
}

bool FrameBurstOrder::crosses(std::span<const std::uint8_t> bytes, const Tile& left,
                              const Tile& right) const {
  // Any address or marker that would straddle the join of `left` and `right`.
  const std::size_t reach = std::max(address_.size(), marker_.size()) - 1;
  std::vector<std::uint8_t> window;
  const std::size_t from_left = std::min(left.size, reach);
  const std::size_t from_right = std::min(right.size, reach);
  window.insert(window.end(), bytes.begin() + (left.start + left.size - from_left),
                bytes.begin() + (left.start + left.size));
  window.insert(window.end(), bytes.begin() + right.start,
                bytes.begin() + (right.start + from_right));
  const auto straddles = [&](std::span<const std::uint8_t> pattern) {
    for (std::size_t at = 0; at + pattern.size() <= window.size(); ++at) {
      if (at < from_left && at + pattern.size() > from_left &&
          std::equal(pattern.begin(), pattern.end(), window.begin() + at)) {
        return true;
      }
    }
    return false;
  };
  return straddles(address_) || straddles(marker_);
}

std::optional<std::vector<std::uint8_t>> FrameBurstOrder::reorder(
    std::span<const std::uint8_t> bytes) const {
  // 1. Tile the bytes into frames.
  std::vector<Tile> tiles;
  std::size_t at = 0;
  std::size_t complete = 0;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    const int kind = kind_at(bytes, at);
    if (kind < 0) {
      if (left >= 18) return std::nullopt;     // not a frame of ours: the chain decides
      tiles.push_back({at, left, -1, false});  // too short to tell; waits at the end
      break;
    }
    std::size_t size = kKinds[kind].fixed_size;
    if (size == 0) {
      if (left < FrameEnvelope::kHeaderSize) {
        size = FrameEnvelope::kHeaderSize;
      } else {
        const std::int32_t length = ByteUtil::to_i32(
            ByteUtil::reverse_bytes(bytes.subspan(at + FrameEnvelope::kLengthOffset, 4)));
        if (length < 0 || length > FrameEnvelope::kMaxPayloadLength) return std::nullopt;
        size = FrameEnvelope::kHeaderSize + static_cast<std::size_t>(length);
      }
    }
    if (size > left) {
      tiles.push_back({at, left, kind, false});
      break;
    }
    tiles.push_back({at, size, kind, true});
    ++complete;
    at += size;
  }
  if (complete < 2) return std::nullopt;

  // 2. No address block and no marker anywhere but at the frames' starts.
  for (std::int64_t found = ByteUtil::index_of_bytes_from(bytes, 0, address_); found >= 0;
       found = ByteUtil::index_of_bytes_from(bytes, found + 1, address_)) {
    if (found < static_cast<std::int64_t>(kAddressOffset)) return std::nullopt;
    const std::size_t block = static_cast<std::size_t>(found) - kAddressOffset;
    const bool at_tile =
        std::binary_search(tiles.begin(), tiles.end(), Tile{block},
                           [](const Tile& a, const Tile& b) { return a.start < b.start; });
    if (!at_tile) return std::nullopt;
  }
  if (!marker_.empty() && ByteUtil::index_of_bytes_from(bytes, 0, marker_) >= 0) {
    return std::nullopt;
  }

  // 3. Take the frames as the chain would, on a list of the frames still there.
  const std::size_t n = tiles.size();
  std::vector<std::size_t> prev(n), next(n);
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = i == 0 ? kNone : i - 1;
    next[i] = i + 1 == n ? kNone : i + 1;
  }
  std::size_t head = 0;
  std::vector<bool> gone(n, false);
  std::array<std::vector<std::size_t>, kKindCount> by_kind;
  for (std::size_t i = 0; i < n; ++i) {
    if (tiles[i].kind >= 0) by_kind[tiles[i].kind].push_back(i);
  }
  std::array<std::size_t, kKindCount> first_of{};  // index into by_kind[k] of its first left
  const auto first = [&](int kind) -> std::size_t {
    auto& list = by_kind[kind];
    auto& i = first_of[kind];
    while (i < list.size() && gone[list[i]]) ++i;
    return i < list.size() ? list[i] : kNone;
  };
  const auto unlink = [&](std::size_t i) {
    gone[i] = true;
    if (prev[i] != kNone) next[prev[i]] = next[i];
    if (next[i] != kNone) prev[next[i]] = prev[i];
    if (head == i) head = next[i];
  };

  std::vector<std::size_t> order;  // indexes of tiles in the new order
  order.reserve(n);
  for (;;) {
    std::size_t taken = kNone;
    std::size_t step_index = 0;
    for (; step_index < kChain.size() && taken == kNone; ++step_index) {
      const Step& step = kChain[step_index];
      for (int j = 0; j < step.count; ++j) {
        const std::size_t i = first(step.kinds[j]);
        if (i == kNone) continue;  // absent: the next block of the family
        if (tiles[i].complete) taken = i;
        // Present but incomplete: a single block or the first present one stops the parser.
        if (taken != kNone || step.rule != Rule::kFirstComplete) break;
      }
    }
    if (taken == kNone) break;
    if (step_index - 1 == kNoticeStep) {
      // The notice parser drops everything in front of its frame, together with it.
      while (head != taken) {
        order.push_back(head);
        unlink(head);
      }
    } else if (prev[taken] != kNone && next[taken] != kNone &&
               crosses(bytes, tiles[prev[taken]], tiles[next[taken]])) {
      return std::nullopt;  // the cut would make a block that the bytes do not show now
    }
    order.push_back(taken);
    unlink(taken);
  }
  for (std::size_t i = head; i != kNone; i = next[i]) order.push_back(i);

  // 4. The new neighbours must not make a block or marker either.
  bool moved = false;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k] != k) moved = true;
    if (k > 0 && tiles[order[k - 1]].start + tiles[order[k - 1]].size != tiles[order[k]].start &&
        crosses(bytes, tiles[order[k - 1]], tiles[order[k]])) {
      return std::nullopt;
    }
  }
  if (!moved) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (const std::size_t i : order) {
    const auto tile = bytes.subspan(tiles[i].start, tiles[i].size);
    out.insert(out.end(), tile.begin(), tile.end());
  }
  return out;
}

}  // namespace pacenet::timing
