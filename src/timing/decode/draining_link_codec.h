#pragma once
// DrainingLinkCodec: a codec without state that decodes nothing: read() throws away whatever the
// input has and returns none, write() writes a message's bytes as they are. For a link that is
// held open but whose traffic nobody reads.
//
// Thread-safety: stateless; safe from any thread.

#include "timing/decode/link_codec.h"

namespace pacenet::timing {

class DrainingLinkCodec final : public LinkCodec {
 public:
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // Reads (and drops) until the input reports nothing more available; blocks for the first
  // chunk like any read.
  std::optional<IncomingMessage> read(LinkInput& input) override;
  void write(LinkOutput& output, const std::shared_ptr<const OutgoingMessage>& message) override;
};

}  // namespace pacenet::timing
