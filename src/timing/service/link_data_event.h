#pragma once
// LinkDataEvent: what the link-data coordinator publishes on the data-event bus for those who
// show link data as it arrives (console, web push): its kind and its payload.
//
//   kind           payload                published when
//   kEntryCount    LinkEntryCount         a detail list arrived: its record and the entry count
//                                         that the record's owner carries
//   kRecordFound   std::int64_t record id a record event of the lookup category named a record
//                                         that is stored
//
// A plain value; copy it freely.

#include <cstdint>
#include <variant>

namespace pacenet::timing {

enum class LinkDataEventKind : std::uint8_t { kEntryCount, kRecordFound };

struct LinkEntryCount {
  std::int64_t record_id = 0;
  std::int32_t count = 0;
  friend bool operator==(const LinkEntryCount&, const LinkEntryCount&) = default;
};

struct LinkDataEvent {
  LinkDataEventKind kind = LinkDataEventKind::kRecordFound;
  std::variant<std::int64_t, LinkEntryCount> payload;
  friend bool operator==(const LinkDataEvent&, const LinkDataEvent&) = default;
};

}  // namespace pacenet::timing
