#include "timing/discovery/discovery_reply_parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "timing/decode/record_codec_util.h"

namespace pacenet::timing {
namespace {

constexpr std::size_t kNameLengthOffset = 12;
constexpr std::size_t kNameOffset = 16;
// Offsets below are to be added to the name length N (and the second text to M1).
constexpr std::size_t kAddressOffset = 18;
constexpr std::size_t kPortOffset = 30;
constexpr std::size_t kUnusedTextLengthOffset = 73;
constexpr std::size_t kProductLengthOffset = 79;

// Little-endian reads in which bytes past the end of the datagram are zeros.
class ZeroPaddedReader {
 public:
  explicit ZeroPaddedReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8(std::uint64_t offset) const {
    return offset < bytes_.size() ? bytes_[static_cast<std::size_t>(offset)] : 0;
  }
  std::uint32_t u32(std::uint64_t offset) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t{u8(offset + i)} << (8 * i);
    return value;
  }
  // The `length` bytes at `offset`, or none when they do not all lie inside the datagram. An
  // empty text is always there.
  std::optional<std::span<const std::uint8_t>> text(std::uint64_t offset,
                                                    std::uint64_t length) const {
    if (length == 0) return std::span<const std::uint8_t>{};
    if (offset > bytes_.size() || length > bytes_.size() - offset) return std::nullopt;
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

DiscoveryReplyResult reject(DiscoveryRejection why, std::string detail) {
  DiscoveryReplyResult result;
  result.rejection = why;
  result.detail = std::move(detail);
  return result;
}

DiscoveryReplyResult beyond_end(std::string_view what, std::uint64_t offset, std::uint64_t length,
                                std::size_t size) {
  return reject(DiscoveryRejection::kLengthBeyondDatagram,
                fmt::format("{} of {} bytes at offset {} runs past the end of the {}-byte datagram",
                            what, length, offset, size));
}

bool ends_with_any(std::string_view text, std::span<const std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view suffix) { return text.ends_with(suffix); });
}

}  // namespace

LinkKind DiscoveryReplyParser::link_kind_for_product(std::string_view product_text) {
  if (ends_with_any(product_text, kFirstKindSuffixes)) return LinkKind::kFirstKind;
  if (ends_with_any(product_text, kSecondKindSuffixes)) return LinkKind::kSecondKind;
  return LinkKind::kNotConnectable;
}

DiscoveryReplyResult DiscoveryReplyParser::parse(std::span<const std::uint8_t> datagram,
                                                 const Poco::Net::IPAddress& sender,
                                                 const Charset& text_charset) {
  if (datagram.size() == kProbeSize) {
    return reject(DiscoveryRejection::kOwnProbe,
                  fmt::format("{} bytes, the length of our own probe", kProbeSize));
  }
  const ZeroPaddedReader in(datagram);
  if (in.u8(0) != 0x8E || in.u8(1) != 0x00) {
    return reject(DiscoveryRejection::kBadStart,
                  fmt::format("starts {:02X} {:02X} instead of 8E 00", in.u8(0), in.u8(1)));
  }

  const std::uint64_t name_length = in.u32(kNameLengthOffset);
  if (name_length > kMaxNameLength) {
    return reject(DiscoveryRejection::kNameTooLong,
                  fmt::format("name length {} is above {}", name_length, kMaxNameLength));
  }
  const auto name_bytes = in.text(kNameOffset, name_length);
  if (!name_bytes) return beyond_end("the name", kNameOffset, name_length, in.size());

  DiscoveredDevice device;
  device.sender_address = sender;
  device.name = RecordCodecUtil::iso_8859_1().decode(*name_bytes);
  std::array<std::uint8_t, 4> address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    address[i] = in.u8(name_length + kAddressOffset + i);
  }
  device.ipv4_address = Poco::Net::IPAddress(address.data(), address.size());

  const std::uint32_t port = in.u32(name_length + kPortOffset);
  if (port != kFirstKindPort && port != kFirstKindOtherPort && port != kSecondKindPort) {
    return reject(DiscoveryRejection::kUnknownPort,
                  fmt::format("port {} is not a link port", port));
  }
  device.port = port == kFirstKindOtherPort ? kFirstKindPort : static_cast<std::int32_t>(port);

  const std::uint64_t unused_length_at = name_length + kUnusedTextLengthOffset;
  const std::uint64_t unused_length = in.u32(unused_length_at);
  if (!in.text(unused_length_at + 4, unused_length)) {
    return beyond_end("a text", unused_length_at + 4, unused_length, in.size());
  }
  const std::uint64_t product_length_at = name_length + unused_length + kProductLengthOffset;
  const std::uint64_t product_length = in.u32(product_length_at);
  const auto product_bytes = in.text(product_length_at + 4, product_length);
  if (!product_bytes) {
    return beyond_end("the product text", product_length_at + 4, product_length, in.size());
  }
  device.product_text = text_charset.decode(*product_bytes);
  device.link_kind = link_kind_for_product(device.product_text);

  if (device.name.empty()) return reject(DiscoveryRejection::kEmptyName, "the name is empty");

  DiscoveryReplyResult result;
  result.device = std::move(device);
  return result;
}

}  // namespace pacenet::timing
