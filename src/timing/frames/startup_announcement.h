#pragma once
// StartupAnnouncement: the first frame after every connect, which tells the timing side the
// relay's session id, its MAC and its name. A fixed 53-byte frame with no length field:
//
//   0 00 00 01 04 V 03 00 00 00 | 9 session id | 13 zero x2 | 15 local MAC | 21 name (32 bytes)
//
// V is 0x06 on a link of the first kind and 0x16 on any other. The name is cut to kMaxNameChars
// characters (code points), written in the link charset and padded with zero bytes to 32, so at
// least one zero byte ends it.
//
// Thread-safety: immutable; safe for concurrent access.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "timing/bytes/charset.h"
#include "timing/frames/outgoing_message.h"
#include "timing/model/link_kind.h"
#include "timing/model/local_identity.h"

namespace pacenet::timing {

class StartupAnnouncement final : public OutgoingMessage {
 public:
  static constexpr std::string_view kMessageName = "StartupAnnouncement";
  static constexpr std::string_view kDefaultName = "PacenetRelay";
  static constexpr std::size_t kFrameSize = 53;
  static constexpr std::size_t kNameFieldSize = 32;
  static constexpr std::size_t kMaxNameChars = 31;
  static constexpr std::uint8_t kFirstKindVariant = 0x06;
  static constexpr std::uint8_t kOtherKindVariant = 0x16;

  // Throws CommandEncodingException when the name, cut to kMaxNameChars characters, takes more
  // than kNameFieldSize - 1 bytes in `charset` (it would fill the field with no zero after it).
  StartupAnnouncement(const LocalIdentity& local, LinkKind kind, const Charset& charset,
                      std::string_view name = kDefaultName);

  std::vector<std::uint8_t> encode() const override;
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return kMessageName; }

  std::uint8_t variant() const { return variant_; }

 private:
  LocalIdentity local_;
  std::uint8_t variant_;
  std::array<std::uint8_t, kNameFieldSize> name_field_{};
};

}  // namespace pacenet::timing
