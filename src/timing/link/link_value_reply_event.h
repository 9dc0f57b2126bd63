#pragma once
// LinkValueReplyEvent: a value-list frame (a record with timed values). value_id() is the
// record id that the message carries; none for a null message.

#include <cstdint>
#include <optional>

#include "timing/frames/value_list_message.h"
#include "timing/link/link_message_event.h"

namespace pacenet::timing {

struct LinkValueReplyEvent : LinkMessageEvent<ValueListMessage> {
  std::optional<std::int64_t> value_id() const {
    if (!message) return std::nullopt;
    return message->record_id;
  }
};

}  // namespace pacenet::timing
