#pragma once
// RecordUpdateMessage: a change to one record, from a record-update frame (types 0x51 and 0x52,
// the two kinds). RecordUpdateParser documents the layout.

#include <cstdint>
#include <optional>
#include <string>

namespace pacenet::timing {

enum class RecordUpdateKind : std::uint8_t {
  kFirst,   // frame type 0x51
  kSecond,  // frame type 0x52
};

struct RecordUpdateMessage {
  RecordUpdateKind kind = RecordUpdateKind::kFirst;
  std::int64_t record_id = 0;
  std::int32_t number = 0;
  std::int16_t state_code = 0;
  std::optional<std::int64_t> time;  // microseconds; none for the no-time mark
  std::string text;
};

}  // namespace pacenet::timing
