// Feeds arbitrary datagrams to the discovery reply parser: any host on the network can send one.
// Each datagram is parsed under every charset the codec charset can be (the start-up default, the
// two that discovery switches to, the further code pages and some multi-byte ones a configuration
// may name). Besides the sanitizers it checks that a result is either a device or a rejection,
// never both; that the parser throws nothing; that whether a reply is accepted, why not, and the
// device's name, address and port do not depend on the charset (only the product text is decoded
// with it); and that the texts of a device are valid UTF-8 and the port one of the link ports.

#include <Poco/Net/IPAddress.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "timing/bytes/charset.h"
#include "timing/decode/record_codec_util.h"
#include "timing/discovery/discovery_reply_parser.h"
#include "timing/model/link_kind.h"

namespace {

using namespace pacenet::timing;

std::vector<Charset> codec_charsets() {
  std::vector<Charset> charsets{Charset::utf8(),
                                RecordCodecUtil::charset_for(LinkKind::kFirstKind),
                                RecordCodecUtil::charset_for(LinkKind::kSecondKind),
                                Charset::utf16(),
                                Charset::utf16le(),
                                Charset::for_name("UTF-32"),
                                Charset::for_name("Shift_JIS"),
                                Charset::for_name("windows-936"),
                                Charset::for_name("windows-949")};
  for (const Charset& charset : RecordCodecUtil::further_charsets()) charsets.push_back(charset);
  return charsets;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Poco::Net::IPAddress sender("127.0.0.1");
  static const std::vector<Charset> charsets = codec_charsets();
  const std::span<const std::uint8_t> datagram(data, size);
  std::optional<DiscoveryReplyResult> first;
  for (const Charset& charset : charsets) {
    const DiscoveryReplyResult result = DiscoveryReplyParser::parse(datagram, sender, charset);
    if (result.accepted() == result.rejection.has_value()) std::abort();
    if (const auto& device = result.device) {
      if (!valid_utf8(device->name) || !valid_utf8(device->product_text)) std::abort();
      if (device->name.empty()) std::abort();
      if (device->port != DiscoveryReplyParser::kFirstKindPort &&
          device->port != DiscoveryReplyParser::kSecondKindPort) {
        std::abort();
      }
    }
    if (!first) {
      first = result;
      continue;
    }
    if (result.rejection != first->rejection || result.accepted() != first->accepted()) {
      std::abort();
    }
    if (result.device && (result.device->name != first->device->name ||
                          result.device->ipv4_address != first->device->ipv4_address ||
                          result.device->port != first->device->port)) {
      std::abort();
    }
  }
  return 0;
}
