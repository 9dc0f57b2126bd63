#pragma once
// ModuleDirectoryReply: the reply that lists the relay's modules to the timing side after its
// announcement, a complete 283-byte frame (63-byte header, 220-byte payload), little-endian:
//
//   0 11 10 00 00 | 4 peer id | 8 peer MAC | 14 zero x4 | 18 session id | 22 local MAC |
//   28 zero x5 | 33 05 | 34 zero x25 | 59 payload length 220 |
//   63 local MAC | 69 zero x2 | 71 0A 00 0F AF 01 00 00 00 | 79 session id | 83 directory
//
// Directory, 200 bytes: 0x16; int32 entry count 6; per entry, in the order of kModules: uint16
// module code, int32 name length, the name (ASCII, no terminator), 0x01 and 7 zero bytes; then 4
// zero bytes. The bytes at 33 and 71..78 are fixed values that the timing side expects.
//
// Thread-safety: immutable; safe for concurrent access.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "timing/frames/outgoing_address.h"
#include "timing/frames/outgoing_message.h"

namespace pacenet::timing {

class ModuleDirectoryReply final : public OutgoingMessage {
 public:
  static constexpr std::string_view kMessageName = "ModuleDirectoryReply";
  static constexpr std::size_t kFrameSize = 283;
  static constexpr std::size_t kPayloadSize = 220;

  struct Module {
    std::uint16_t code;
    std::string_view name;  // its length is fixed by the layout
  };
  static constexpr std::array<Module, 6> kModules{{
      {0x0038, "relay.nexus"},            // main module
      {0x0043, "relay.local.app.feed"},   // local application feed
      {0x0106, "relay.results.monitor"},  // result monitor
      {0x0108, "relay.diag.service"},     // diagnostics
      {0x0205, "relay.track.simulator"},  // track simulator
      {0x0208, "relay.announcers"},       // announcer
  }};

  explicit ModuleDirectoryReply(const OutgoingAddress& address) : address_(address) {}

  std::vector<std::uint8_t> encode() const override;
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return kMessageName; }

 private:
  OutgoingAddress address_;
};

}  // namespace pacenet::timing
