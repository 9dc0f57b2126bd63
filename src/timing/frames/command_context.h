#pragma once
// CommandContext: what every command takes from its link session when a send operation builds
// it: the frame's address values, the session's next sequence number, the link charset, and the
// clock that the time parameters are read from when the command is encoded.
//
// A plain value; the clock is borrowed and must outlive every command built with it.

#include <cstdint>

#include "runtime/clock.h"
#include "timing/bytes/charset.h"
#include "timing/frames/outgoing_address.h"

namespace pacenet::timing {

struct CommandContext {
  OutgoingAddress address;
  std::int32_t sequence_number = 0;
  Charset charset = Charset::utf8();
  const runtime::Clock* clock = &runtime::SystemClock::instance();
};

}  // namespace pacenet::timing
