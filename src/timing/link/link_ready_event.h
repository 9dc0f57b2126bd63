#pragma once
// LinkReadyEvent: the handshake of a session is done: the timing system sent its ready marker,
// the session knows the peer's address and has queued its hello and module directory.

#include "timing/frames/link_marker_message.h"
#include "timing/link/link_message_event.h"

namespace pacenet::timing {

struct LinkReadyEvent : LinkMessageEvent<LinkMarkerMessage> {};

}  // namespace pacenet::timing
