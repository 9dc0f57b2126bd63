#pragma once
// LinkDeviceStatusEvent: a status frame (the timing system's state) arrived.

#include "timing/frames/status_message.h"
#include "timing/link/link_message_event.h"

namespace pacenet::timing {

struct LinkDeviceStatusEvent : LinkMessageEvent<StatusMessage> {};

}  // namespace pacenet::timing
