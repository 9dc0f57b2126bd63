#pragma once
// LinkNoticeEvent: a detail-list frame, with its record number ready as value.

#include <cstdint>

#include "timing/frames/detail_list_message.h"
#include "timing/link/link_message_event.h"

namespace pacenet::timing {

struct LinkNoticeEvent : LinkMessageEvent<DetailListMessage> {
  std::int32_t value = 0;

  LinkNoticeEvent() = default;
  // Reads the value from the message.
  LinkNoticeEvent(std::shared_ptr<const DetailListMessage> m, std::shared_ptr<TimingLinkSession> s)
      : LinkMessageEvent{std::move(m), std::move(s)}, value(message ? message->record_number : 0) {}
  LinkNoticeEvent(std::shared_ptr<TimingLinkSession> s, std::int32_t v)
      : LinkMessageEvent{nullptr, std::move(s)}, value(v) {}
};

}  // namespace pacenet::timing
