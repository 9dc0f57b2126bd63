#pragma once
// LinkDeviceStatusEvent: a status frame (the timing system's state) arrived.

#include "timing/link_message_event.h"
#include "timing/status_message.h"

namespace pacenet::timing {

struct LinkDeviceStatusEvent : LinkMessageEvent<StatusMessage> {};

}  // namespace pacenet::timing
