#pragma once
// FrameParser: one family of incoming frames. The decoder offers each parser the accumulated
// bytes in a fixed order; the first that returns a message wins.
//
// parse() returns none when its frame is not (wholly) there, consuming nothing. When it finds a
// complete frame it cuts exactly that frame out of the accumulator (the bytes in front of it
// stay, except where a parser says otherwise) and returns its message. A frame that it finds but
// cannot read throws FrameFormatException after the frame, or at least its header, has been cut,
// so the next call makes progress. A parser finds nothing until it has a local identity, and
// set_local_identity() again (after a reconnect) rebuilds its address blocks.
//
// Thread-safety: one thread at a time (the link's reader thread).

#include <cstdint>
#include <optional>
#include <span>

#include "timing/bytes/byte_accumulator.h"
#include "timing/frames/incoming_message.h"
#include "timing/model/local_identity.h"

namespace pacenet::timing {

class FrameParser {
 public:
  virtual ~FrameParser() = default;

  virtual void set_local_identity(const LocalIdentity& identity) = 0;
  virtual std::optional<IncomingMessage> parse(ByteAccumulator& accumulator) = 0;
  // The message of one complete frame of this parser's family, already found and cut out by
  // someone else (its 63 + L bytes), read and logged as parse() would; throws as parse() does.
  virtual IncomingMessage read_frame(std::span<const std::uint8_t> frame) = 0;
};

}  // namespace pacenet::timing
