#pragma once
// LinkCodec: how a link turns its byte stream into messages and messages into bytes. The link
// worker's reader calls read() and its writer calls write(), each from its own thread.

#include <memory>
#include <optional>

#include "timing/decode/link_input.h"
#include "timing/decode/link_output.h"
#include "timing/frames/incoming_message.h"
#include "timing/frames/outgoing_message.h"

namespace pacenet::timing {

class LinkCodec {
 public:
  virtual ~LinkCodec() = default;

  // The next complete message, or none when the bytes read so far make none. Throws
  // LinkIoException from the input, and LinkStreamException when decoding fails.
  virtual std::optional<IncomingMessage> read(LinkInput& input) = 0;
  // Writes one message whole. Throws LinkIoException from the output.
  virtual void write(LinkOutput& output, const std::shared_ptr<const OutgoingMessage>& message) = 0;
};

}  // namespace pacenet::timing
