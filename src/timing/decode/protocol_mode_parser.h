#pragma once
// ProtocolModeParser: the two parsers of the handshake that replace the frame chain while the
// session waits for the timing system's header (DecoderMode::kHeader) and for its ready marker
// (DecoderMode::kMarker).
//
// Header frame, 53 bytes, read only when it starts the buffer:
//   off size
//     0  4   00 00 01 04
//     4  5   (not read)
//     9  6   MAC address of the sender
//    15  2   (not read)
//    17  4   IPv4 address of the sender
//    21 32   name in the codec charset, up to the first zero byte of this field
// The 53 bytes are removed and the header is kept as the last one.
//
// Ready marker: kReadyMarker in the codec charset, anywhere in the buffer, followed by one more
// byte; the marker, that byte and everything in front of them are removed (a warning names how
// many bytes were in front). Until the marker
// comes, a kept header older than the marker time-out gives one LinkErrorEvent (code
// kMarkerTimeoutCode, error, not active) per header, which consumes nothing.
//
// Thread-safety: one thread at a time (the link's reader); the clock must outlive it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/clock.h"
#include "timing/bytes/byte_accumulator.h"
#include "timing/bytes/charset.h"
#include "timing/bytes/pattern_search.h"
#include "timing/frames/incoming_message.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class ProtocolModeParser final {
 public:
  static constexpr std::size_t kHeaderSize = 53;
  static constexpr std::array<std::uint8_t, 4> kHeaderStart{0x00, 0x00, 0x01, 0x04};
  static constexpr std::size_t kMacOffset = 9;
  static constexpr std::size_t kIpv4Offset = 17;
  static constexpr std::size_t kNameOffset = 21;
  static constexpr std::size_t kNameSize = 32;
  static constexpr std::string_view kReadyMarker = "#READY#";
  static constexpr std::string_view kMarkerTimeoutText =
      "the timing system sent no ready marker after its header";
  static constexpr runtime::Millis kDefaultMarkerTimeout{3'000};

  ProtocolModeParser(Charset charset, runtime::Clock& clock,
                     runtime::Millis marker_timeout = kDefaultMarkerTimeout);

  // A LinkHeaderMessage, or none (fewer than 53 bytes, or the buffer does not start with the
  // header's first four bytes; nothing is consumed then).
  std::optional<IncomingMessage> parse_header(ByteAccumulator& accumulator);
  // A LinkMarkerMessage carrying the last header, the marker time-out event, or none.
  std::optional<IncomingMessage> parse_marker(ByteAccumulator& accumulator);

  const std::optional<LinkHeaderMessage>& last_header() const { return last_header_; }
  // Bytes the ready marker takes in the stream, with the byte after it.
  std::size_t marker_frame_size() const { return marker_search_.pattern().size() + 1; }

 private:
  Charset charset_;
  runtime::Clock& clock_;
  runtime::Millis marker_timeout_;
  Poco::Logger& logger_;
  PatternSearch marker_search_;
  std::optional<LinkHeaderMessage> last_header_;
  runtime::SteadyTime last_header_at_{};
  bool timeout_reported_ = false;  // for last_header_
};

}  // namespace pacenet::timing
