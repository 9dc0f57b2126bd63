#pragma once
// LinkDetailReplyEvent: the result table answering a per-entry request (FetchCommandC), whose
// result carries the command's 32-bit entry number. index() is that number, record_id() the
// request id of the command answered; each none when the message is null.

#include <cstdint>
#include <optional>

#include "timing/link/link_message_event.h"
#include "timing/model/query_result.h"

namespace pacenet::timing {

struct LinkDetailReplyEvent : LinkMessageEvent<QueryResult> {
  std::optional<std::int32_t> index() const {
    return message ? message->command_parameter : std::nullopt;
  }
  std::optional<std::int64_t> record_id() const { return answered_request_id(message.get()); }
};

}  // namespace pacenet::timing
