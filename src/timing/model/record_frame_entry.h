#pragma once
// RecordFrameEntry: the decoded fields of one record of a record frame (type 0x00), as the record
// frame parser reads them and RecordMapper::frame_record_d turns them into a FrameRecordD. Codes
// are kept as sent; the mapping gives them their meaning.
//
// Thread-safety: none; filled by one thread and then only read.

#include <cstdint>
#include <optional>

namespace pacenet::timing {

struct RecordFrameEntry {
  std::int64_t group_id = 0;       // the frame's group id
  std::int64_t first_number = 0;   // uint32 on the wire
  std::int64_t second_number = 0;  // uint32 on the wire
  std::int16_t status_code = 0;    // int8 on the wire
  std::int16_t flags_word = 0;
  std::int16_t channel_code = 0;  // int8 on the wire
  std::int16_t first_extra = 0;
  std::int16_t second_extra = 0;
  // Microsecond counts as sent; kNoTime (or none) means no time.
  std::optional<std::int64_t> first_time;
  // Microsecond counts on the device's wall clock; kNoTime (or none) means no date-time.
  std::optional<std::int64_t> second_time;
  std::optional<std::int64_t> third_time;
  // kNoTime (or none) means no value.
  std::optional<std::int64_t> fourth_value;
  std::optional<std::int64_t> fifth_value;
  std::int16_t trailing_first = 0;
  std::int16_t trailing_second = 0;
  std::int8_t trailing_third = 0;
};

}  // namespace pacenet::timing
