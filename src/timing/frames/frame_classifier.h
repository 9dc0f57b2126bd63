#pragma once
// FrameClassifier: tells which incoming frame, if any, begins at a given place in the received
// bytes, and how long it is. Every frame addressed to this link carries the same 10 bytes at
// offset 4 (the session id and MAC of its address block); the four bytes in front of them (type,
// flags, tag) name the kind, and the 18-byte blocks also need the source tag behind them. The
// length-framed kinds are as long as their header says, the two notices have fixed sizes.
//
// The parsers' blocks and this table describe the same frames: the decoder uses the table where
// it must know a frame's kind and extent without asking each parser (frames in front of the
// handshake header, and a whole burst at once).
//
// A plain value once made; one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "timing/model/local_identity.h"

namespace pacenet::timing {

// In the order in which the decoder's parsers ask for them; notices last.
enum class FrameKind : std::uint8_t {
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
};
inline constexpr std::size_t kFrameKindCount = 14;

struct FrameAt {
  enum class State {
    kNone,        // no frame of ours begins here
    kUndecided,   // too few bytes to tell whether one does
    kIncomplete,  // one does, and more of it is to come
    kComplete,    // one does, and all of it is here
    kBadLength,   // one does, with a length field that no frame can have
  };
  State state = State::kNone;
  FrameKind kind = FrameKind::kStatus;  // unless kNone or kUndecided
  std::size_t size = 0;                 // the whole frame, when kComplete or kIncomplete and known
};

class FrameClassifier final {
 public:
  static constexpr std::size_t kAddressOffset = 4;
  static constexpr std::size_t kAddressSize = 10;

  explicit FrameClassifier(const LocalIdentity& identity);

  // The 10 bytes every frame of ours carries at kAddressOffset.
  std::span<const std::uint8_t> address() const { return address_; }
  FrameAt at(std::span<const std::uint8_t> bytes, std::size_t at) const;

  // Bytes a notice of this kind takes; 0 for the length-framed kinds.
  static std::size_t fixed_size(FrameKind kind);

 private:
  // The kind whose block begins with these bytes, given that the address follows them; false
  // when none (or `bytes` is too short to tell: then `undecided` is set).
  bool kind_at(std::span<const std::uint8_t> bytes, std::size_t at, FrameKind& kind,
               bool& undecided) const;

  std::array<std::uint8_t, kAddressSize> address_{};
  std::uint64_t address_first_ = 0;  // the address's bytes as two words, to compare at once
  std::uint16_t address_last_ = 0;
};

}  // namespace pacenet::timing
