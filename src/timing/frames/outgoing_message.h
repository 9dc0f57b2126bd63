#pragma once
// OutgoingMessage: one frame that the relay sends to the timing system: a command, an
// acknowledgement or a reply. A link session builds it on the caller's thread and queues it;
// the link writer thread asks it for its bytes and writes them.
//
// Everything a message needs is checked when it is built: the constructors (and
// OutgoingAddress::from_bytes) throw CommandEncodingException for a value that is missing or
// does not fit, so the session refuses such a message before it is queued. A message that was
// built never fails to encode.
//
// Messages that a reply can name are TrackedMessage (tracked_message.h); the writer stores those
// in the decoder's map of sent messages before it writes them.
//
// Thread-safety: immutable after construction (apart from what a class documents); safe for
// concurrent access.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pacenet::timing {

class OutgoingMessage {
 public:
  virtual ~OutgoingMessage() = default;

  // The whole frame, built anew on every call with a single allocation; equal bytes each time
  // except where a class writes the time of encoding. Throws nothing but std::bad_alloc.
  virtual std::vector<std::uint8_t> encode() const = 0;
  // The 64-bit request id of the send operation that built the message, 0 where it takes none;
  // the session files the message under it. Never written to the frame unless a class says so.
  virtual std::int64_t request_id() const = 0;
  // The class's name, for log lines.
  virtual std::string_view message_name() const = 0;
};

}  // namespace pacenet::timing
