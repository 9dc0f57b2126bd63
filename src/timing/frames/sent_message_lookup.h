#pragma once
// SentMessageLookup: read access to the decoder's map of sent messages, for the parsers of
// replies. Keys are the decimal text of a request's sequence number (std::to_string of the
// int32, so "-5" for a negative one).
//
// Thread-safety: implementations must allow this look-up on the reader thread while the writer
// thread stores messages.

#include <memory>
#include <string>

#include "timing/frames/sent_message.h"

namespace pacenet::timing {

class SentMessageLookup {
 public:
  virtual ~SentMessageLookup() = default;

  // The message stored under `key`, or nullptr.
  virtual std::shared_ptr<const SentMessage> find_sent_message(const std::string& key) const = 0;
};

}  // namespace pacenet::timing
