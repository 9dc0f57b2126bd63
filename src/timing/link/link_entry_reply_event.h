#pragma once
// LinkEntryReplyEvent: the result table answering a
// further record request (FetchCommandE).
// record_id() is the request id of the command answered, which the fetch commands send as the
// record's id; none when the message is null or names no sent command.

#include <cstdint>
#include <optional>

#include "timing/link/link_message_event.h"
#include "timing/model/query_result.h"

namespace pacenet::timing {

struct LinkEntryReplyEvent : LinkMessageEvent<QueryResult> {
  std::optional<std::int64_t> record_id() const { return answered_request_id(message.get()); }
};

}  // namespace pacenet::timing
