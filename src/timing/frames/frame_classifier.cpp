#include "timing/frames/frame_classifier.h"

#include <algorithm>
#include <cstring>

#include "timing/frames/address_block.h"
#include "timing/frames/frame_envelope.h"
#include "timing/frames/notice_frame_parser.h"

namespace pacenet::timing {
namespace {

struct KindInfo {
  std::array<std::uint8_t, 4> head;  // type, flags, destination tag
  std::size_t fixed_size;            // 0 for length-framed frames
  bool source_tag;                   // the 18-byte block
};

constexpr std::array<KindInfo, kFrameKindCount> kKinds{{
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
    {{0x00, 0x10, 0x00, 0x00}, NoticeFrameParser::kShortFrameSize, false},
    {{0x08, 0x02, 0x38, 0x00}, NoticeFrameParser::kLongFrameSize, false},
}};

// For each type byte, a bit per kind of the table with that type.
constexpr std::array<std::uint16_t, 256> kKindsOfType = [] {
  static_assert(kFrameKindCount <= 16);
  std::array<std::uint16_t, 256> kinds{};
  for (std::size_t k = 0; k < kFrameKindCount; ++k) kinds[kKinds[k].head[0]] |= 1u << k;
  return kinds;
}();

}  // namespace

FrameClassifier::FrameClassifier(const LocalIdentity& identity) {
  std::copy(identity.session_id.begin(), identity.session_id.end(), address_.begin());
  std::copy(identity.mac.begin(), identity.mac.end(), address_.begin() + 4);
  std::memcpy(&address_first_, address_.data(), sizeof(address_first_));
  std::memcpy(&address_last_, address_.data() + sizeof(address_first_), sizeof(address_last_));
}

std::size_t FrameClassifier::fixed_size(FrameKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].fixed_size;
}

namespace {

std::uint32_t head_of(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool FrameClassifier::kind_at(std::span<const std::uint8_t> bytes, std::size_t at, FrameKind& kind,
                              bool& undecided) const {
  undecided = false;
  const std::size_t left = bytes.size() - at;
  const std::uint8_t* p = bytes.data() + at;
  const std::uint32_t head = head_of(p);
  // Only the kinds of this type byte are compared, in the table's order.
  for (unsigned kinds = kKindsOfType[p[0]]; kinds != 0; kinds &= kinds - 1) {
    const auto k = static_cast<std::size_t>(__builtin_ctz(kinds));
    const auto& info = kKinds[k];
    if (head != head_of(info.head.data())) continue;
    if (info.source_tag) {
      if (left < AddressBlock::kExtendedLength) {
        undecided = true;
        return false;
      }
      if (head_of(p + AddressBlock::kLength) != head_of(AddressBlock::kSourceTag.data())) {
        return false;
      }
    }
    kind = static_cast<FrameKind>(k);
    return true;
  }
  return false;
}

FrameAt FrameClassifier::at(std::span<const std::uint8_t> bytes, std::size_t at) const {
  FrameAt frame;
  const std::size_t left = bytes.size() - at;
  if (left < AddressBlock::kLength) {
    frame.state = FrameAt::State::kUndecided;
    return frame;
  }
  std::uint64_t first = 0;
  std::uint16_t last = 0;
  std::memcpy(&first, bytes.data() + at + kAddressOffset, sizeof(first));
  std::memcpy(&last, bytes.data() + at + kAddressOffset + sizeof(first), sizeof(last));
  if (first != address_first_ || last != address_last_) return frame;
  bool undecided = false;
  if (!kind_at(bytes, at, frame.kind, undecided)) {
    frame.state = undecided ? FrameAt::State::kUndecided : FrameAt::State::kNone;
    return frame;
  }
  if (const std::size_t fixed = fixed_size(frame.kind)) {
    frame.size = fixed;
    frame.state = left >= fixed ? FrameAt::State::kComplete : FrameAt::State::kIncomplete;
    return frame;
  }
  if (left < FrameEnvelope::kHeaderSize) {
    frame.state = FrameAt::State::kIncomplete;
    return frame;
  }
  const std::uint8_t* length = bytes.data() + at + FrameEnvelope::kLengthOffset;
  const auto raw =
      static_cast<std::uint32_t>(length[0]) | static_cast<std::uint32_t>(length[1]) << 8 |
      static_cast<std::uint32_t>(length[2]) << 16 | static_cast<std::uint32_t>(length[3]) << 24;
  const auto payload = static_cast<std::int32_t>(raw);
  if (payload < 0 || payload > FrameEnvelope::kMaxPayloadLength) {
    frame.state = FrameAt::State::kBadLength;
    frame.size = FrameEnvelope::kHeaderSize;
    return frame;
  }
  frame.size = FrameEnvelope::kHeaderSize + static_cast<std::size_t>(payload);
  frame.state = left >= frame.size ? FrameAt::State::kComplete : FrameAt::State::kIncomplete;
  return frame;
}

}  // namespace pacenet::timing
