#pragma once
// LinkSummaryReplyEvent: a result table that answers a command of no class of its own (the
// generic query, or a table naming no sent command). count() is its number of rows, 0 for a null
// message.

#include <cstdint>

#include "timing/link/link_message_event.h"
#include "timing/model/query_result.h"

namespace pacenet::timing {

struct LinkSummaryReplyEvent : LinkMessageEvent<QueryResult> {
  std::int32_t count() const {
    return message ? static_cast<std::int32_t>(message->rows.size()) : 0;
  }
};

}  // namespace pacenet::timing
