#include "timing/decode/protocol_mode_parser.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>

#include "runtime/logging.h"

namespace pacenet::timing {

ProtocolModeParser::ProtocolModeParser(Charset charset, runtime::Clock& clock,
                                       runtime::Millis marker_timeout)
    : charset_(std::move(charset)),
      clock_(clock),
      marker_timeout_(marker_timeout),
      logger_(runtime::get_logger("timing.protocol_mode")),
      marker_search_(charset_.encode(kReadyMarker)) {}

std::optional<IncomingMessage> ProtocolModeParser::parse_header(ByteAccumulator& accumulator) {
  logger_.debug("looking for the link header");
  const auto bytes = accumulator.view();
  if (bytes.size() < kHeaderSize) return std::nullopt;
  if (!std::equal(kHeaderStart.begin(), kHeaderStart.end(), bytes.begin())) return std::nullopt;

  LinkHeaderMessage header;
  std::copy_n(bytes.begin() + kMacOffset, header.mac.size(), header.mac.begin());
  std::copy_n(bytes.begin() + kIpv4Offset, header.ipv4.size(), header.ipv4.begin());
  const auto name_field = bytes.subspan(kNameOffset, kNameSize);
  const auto name_end = std::find(name_field.begin(), name_field.end(), std::uint8_t{0});
  header.name = charset_.decode(
      name_field.first(static_cast<std::size_t>(std::distance(name_field.begin(), name_end))));
  header.received_at_ms = clock_.now_utc_ms();
  accumulator.remove_prefix(kHeaderSize);

  last_header_ = header;
  last_header_at_ = clock_.steady_now();
  timeout_reported_ = false;
  return IncomingMessage(std::move(header));
}

std::optional<IncomingMessage> ProtocolModeParser::parse_marker(ByteAccumulator& accumulator) {
  logger_.debug("looking for the ready marker");
  if (const auto at = marker_search_.find(accumulator)) {
    const std::size_t through = *at + marker_search_.pattern().size() + 1;
    // The byte after the marker belongs to it; until it arrives the marker waits.
    if (through > accumulator.size()) return std::nullopt;
    if (*at > 0) {
      logger_.warning(fmt::format("dropped {} bytes that came before the ready marker", *at));
    }
    accumulator.remove_prefix(through);
    return IncomingMessage(LinkMarkerMessage{last_header_});
  }
  if (last_header_ && !timeout_reported_ &&
      clock_.steady_now() - last_header_at_ > marker_timeout_) {
    timeout_reported_ = true;
    logger_.debug(std::string(kMarkerTimeoutText));
    return IncomingMessage(LinkErrorEvent(LinkErrorEvent::kMarkerTimeoutCode,
                                          std::string(kMarkerTimeoutText), true, false));
  }
  return std::nullopt;
}

}  // namespace pacenet::timing
