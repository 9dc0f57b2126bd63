#pragma once
// TrackedMessage: an outgoing message that a later incoming frame can name by its sequence
// number, so the decoder remembers it when it writes it: the query commands (ParameterCommand and
// the classes derived from it). Its SentMessage side is what the reply parsers read; an outgoing
// message is tracked exactly when it is also a SentMessage, which is what the writer tests.
//
// Thread-safety: as OutgoingMessage and SentMessage.

#include <cstdint>
#include <memory>
#include <string>

#include "timing/frames/outgoing_message.h"
#include "timing/frames/sent_message.h"

namespace pacenet::timing {

class TrackedMessage : public OutgoingMessage, public SentMessage {
 public:
  // One request id for both views.
  std::int64_t request_id() const override = 0;

  // The key under which the decoder's map keeps the message: the decimal text of
  // sequence_number().
  std::string sent_message_key() const { return std::to_string(sequence_number()); }

  // The message seen as a sent message, sharing its ownership, when it is tracked; nullptr when
  // it is not (or `message` is null).
  static std::shared_ptr<const SentMessage> tracked_view(
      const std::shared_ptr<const OutgoingMessage>& message) {
    return std::dynamic_pointer_cast<const SentMessage>(message);
  }
};

}  // namespace pacenet::timing
