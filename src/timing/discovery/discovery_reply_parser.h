#pragma once
// DiscoveryReplyParser: turns one datagram received after a discovery probe into a
// DiscoveredDevice, or says why it is no acceptable reply. Any host on the network can send to
// the discovery port, so every byte is distrusted: the function only reads inside the datagram,
// checks each length field against the datagram's size, and has no side effects (no logging, no
// charset switch), so it can be fed arbitrary bytes.
//
// Reply layout (little-endian; N, M1 and M2 are the three text lengths):
//   0 8E | 1 00 | 2..11 - | 12 N (u32, at most 128) | 16 name (N bytes, ISO-8859-1) | 2 - |
//   18+N IPv4, first byte first | 8 - | 30+N port (u32) | 27 - | 61+N u16, unused | 10 - |
//   73+N M1 (u32) | 77+N text (M1 bytes, unused) | 2 - | 79+N+M1 M2 (u32) |
//   83+N+M1 product text (M2 bytes)
// A fixed field past the end of the datagram reads as zeros (short replies of older devices end
// early); a text that runs past the end rejects the reply.
//
// Stateless; safe from any thread.

#include <Poco/Net/IPAddress.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "timing/bytes/charset.h"
#include "timing/discovery/discovered_device.h"
#include "timing/discovery/discovery_probe.h"
#include "timing/model/enum_table.h"
#include "timing/model/link_kind.h"

namespace pacenet::timing {

enum class DiscoveryRejection : std::uint8_t {
  kOwnProbe,              // exactly the probe's length: our own broadcast coming back
  kBadStart,              // does not begin 8E 00
  kNameTooLong,           // N above kMaxNameLength
  kLengthBeyondDatagram,  // a text runs past the end of the datagram
  kUnknownPort,           // not one of the link ports
  kEmptyName,             // nothing to list the device by
};

template <>
struct EnumTraits<DiscoveryRejection> {
  static constexpr std::string_view kTypeName = "DiscoveryRejection";
  static constexpr std::array<EnumEntry<DiscoveryRejection>, 6> kEntries{{
      {DiscoveryRejection::kOwnProbe, "OWN_PROBE"},
      {DiscoveryRejection::kBadStart, "BAD_START"},
      {DiscoveryRejection::kNameTooLong, "NAME_TOO_LONG"},
      {DiscoveryRejection::kLengthBeyondDatagram, "LENGTH_BEYOND_DATAGRAM"},
      {DiscoveryRejection::kUnknownPort, "UNKNOWN_PORT"},
      {DiscoveryRejection::kEmptyName, "EMPTY_NAME"},
  }};
};

// Either a device or a rejection with a text for the log.
struct DiscoveryReplyResult {
  std::optional<DiscoveredDevice> device;
  std::optional<DiscoveryRejection> rejection;  // set exactly when `device` is none
  std::string detail;                           // what was wrong; empty when accepted

  bool accepted() const { return device.has_value(); }
};

class DiscoveryReplyParser final {
 public:
  DiscoveryReplyParser() = delete;

  static constexpr std::size_t kProbeSize = DiscoveryProbe::kSize;
  static constexpr std::uint64_t kMaxNameLength = 128;
  static constexpr std::int32_t kFirstKindPort = 51674;
  // Also a first-kind link; reported as kFirstKindPort.
  static constexpr std::int32_t kFirstKindOtherPort = 51677;
  static constexpr std::int32_t kSecondKindPort = 51738;

  // Product texts ending in one of these are devices of the first / second kind; any other
  // product cannot be linked to. Case matters.
  static constexpr std::array<std::string_view, 2> kFirstKindSuffixes{" Gate", " Gate Pro"};
  static constexpr std::array<std::string_view, 3> kSecondKindSuffixes{" Hub", " Hub Pro",
                                                                       " Server"};

  // The device that `datagram` from `sender` describes, its product text decoded with
  // `text_charset`; or the first rule it breaks, tested in the order of DiscoveryRejection.
  static DiscoveryReplyResult parse(std::span<const std::uint8_t> datagram,
                                    const Poco::Net::IPAddress& sender,
                                    const Charset& text_charset);

  // The link kind that the end of `product_text` gives.
  static LinkKind link_kind_for_product(std::string_view product_text);
};

}  // namespace pacenet::timing
