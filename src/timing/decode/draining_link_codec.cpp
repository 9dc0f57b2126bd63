#include "timing/decode/draining_link_codec.h"

#include <array>

namespace pacenet::timing {

std::optional<IncomingMessage> DrainingLinkCodec::read(LinkInput& input) {
  std::array<std::uint8_t, kChunkSize> chunk;
  do {
    if (input.read_some(chunk) == 0) break;
  } while (input.available() > 0);
  return std::nullopt;
}

void DrainingLinkCodec::write(LinkOutput& output,
                              const std::shared_ptr<const OutgoingMessage>& message) {
  output.write_all(message->encode());
}

}  // namespace pacenet::timing
