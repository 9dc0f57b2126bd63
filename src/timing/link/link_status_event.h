#pragma once
// LinkStatusEvent: a record-update frame with its two numbers ready: first is the record's
// number, second its state code. Made without a message, first keeps kDefaultFirst.

#include <cstdint>

#include "timing/frames/record_update_message.h"
#include "timing/link/link_message_event.h"

namespace pacenet::timing {

struct LinkStatusEvent : LinkMessageEvent<RecordUpdateMessage> {
  static constexpr std::int32_t kDefaultFirst = -1;

  std::int32_t first = kDefaultFirst;
  std::int32_t second = 0;

  LinkStatusEvent() = default;
  // Reads both values from the message.
  LinkStatusEvent(std::shared_ptr<const RecordUpdateMessage> m,
                  std::shared_ptr<TimingLinkSession> s)
      : LinkMessageEvent{std::move(m), std::move(s)},
        first(message ? message->number : kDefaultFirst),
        second(message ? message->state_code : 0) {}
  LinkStatusEvent(std::shared_ptr<TimingLinkSession> s, std::int32_t second_value)
      : LinkMessageEvent{nullptr, std::move(s)}, second(second_value) {}
};

}  // namespace pacenet::timing
