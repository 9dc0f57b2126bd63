#pragma once
// RecordEventFields: the fields of an incoming record event that the link-data coordinator copies
// into the StampedRecord it builds (RecordMapper::stamped_record_from_event and
// RecordMapper::stamped_record_in_second_state). The coordinator fills it from the decoded event.
//
// Thread-safety: none; filled by one thread and then only read.

#include <cstdint>
#include <optional>
#include <string>

namespace pacenet::timing {

struct RecordEventFields {
  std::int64_t number = 0;
  std::string name;
  // The record's owner, when the event names one.
  std::optional<std::int64_t> owner;
};

}  // namespace pacenet::timing
