#pragma once
// RecordListMessage: the timing records of one record frame (type 0x00, flags 0x80), in frame
// order. Only entries of the first two kinds (flags word 0 or 4,096) are kept; the parser drops
// the others. Codes are kept as sent; mapping them to the data model's constants is the record
// mappers' business. Times are microsecond counts; none where the frame sends the no-time mark.

#include <cstdint>
#include <optional>
#include <vector>

namespace pacenet::timing {

struct RecordListEntry {
  std::int64_t group_id = 0;
  std::int64_t first_number = 0;   // uint32 on the wire
  std::int64_t second_number = 0;  // uint32 on the wire
  std::int16_t status_code = 0;    // int8 on the wire
  std::int16_t flags_word = 0;
  std::int16_t channel_code = 0;  // int8 on the wire
  std::int16_t first_extra = 0;
  std::int16_t second_extra = 0;
  std::optional<std::int64_t> first_time;
  std::optional<std::int64_t> second_time;
  std::optional<std::int64_t> third_time;
  std::optional<std::int64_t> fourth_value;
  std::optional<std::int64_t> fifth_value;
  std::int16_t trailing_first = 0;
  std::int16_t trailing_second = 0;
  std::int8_t trailing_third = 0;

  friend bool operator==(const RecordListEntry&, const RecordListEntry&) = default;
};

struct RecordListMessage {
  std::int64_t group_id = 0;  // int32 on the wire
  std::vector<RecordListEntry> records;
};

}  // namespace pacenet::timing
