#pragma once
// EmptyAck: the acknowledgement of an incoming frame (and the reply to the service request), a
// complete 63-byte frame with an empty payload:
//
//   0 00 10 00 00 | 4 peer id | 8 peer MAC | 14 zero x4 | 18 session id | 22 local MAC |
//   28 00 00 06 56 00 04 | 34..62 zero (the payload length 59..62 is 0)
//
// Thread-safety: immutable; safe for concurrent access.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "timing/frames/outgoing_address.h"
#include "timing/frames/outgoing_message.h"

namespace pacenet::timing {

class EmptyAck final : public OutgoingMessage {
 public:
  static constexpr std::string_view kMessageName = "EmptyAck";
  static constexpr std::size_t kFrameSize = 63;

  explicit EmptyAck(const OutgoingAddress& address) : address_(address) {}

  std::vector<std::uint8_t> encode() const override;
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return kMessageName; }

 private:
  OutgoingAddress address_;
};

}  // namespace pacenet::timing
