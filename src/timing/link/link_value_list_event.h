#pragma once
// LinkValueListEvent: a record frame (a list of timing records). record_id() is the first
// number of its first record; none when the message is null or holds no record.

#include <cstdint>
#include <optional>

#include "timing/frames/record_list_message.h"
#include "timing/link/link_message_event.h"

namespace pacenet::timing {

struct LinkValueListEvent : LinkMessageEvent<RecordListMessage> {
  std::optional<std::int64_t> record_id() const {
    if (!message || message->records.empty()) return std::nullopt;
    return message->records.front().first_number;
  }
};

}  // namespace pacenet::timing
