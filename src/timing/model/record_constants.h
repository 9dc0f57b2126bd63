#pragma once
// Constants shared by the record classes of the timing data model and the mapping that fills
// them.
//
// Creation times: every record class has a created_at property, milliseconds since
// 1970-01-01T00:00:00Z. Its member default is 0, not "now": a default member initialiser that
// read the clock would make every default-constructed record differ from the next and tests
// depend on the wall clock. Whoever makes a record for real stamps it: the row mapping and the
// factories take `now_utc_ms` (callers pass runtime::Clock::now_utc_ms()), and frame parsers set
// created_at themselves the same way.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace pacenet::timing {

// The text a text property holds when the timing system sent none (absent or blank). Empty, so
// that a missing text can never be mistaken for one the device sent.
inline constexpr std::string_view kDefaultText = "";

// The decoded time that stands for "no time" (decoded times are 64-bit microsecond counts).
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::max();

// The most characters that the long free-text properties (text13 of TimingRecord and
// CompactTimingRecord) keep; the rest is cut off.
inline constexpr std::size_t kLongTextMaxChars = 255;

// A decoded microsecond time, or none for kNoTime.
constexpr std::optional<std::int64_t> time_or_none(std::int64_t micros) {
  if (micros == kNoTime) return std::nullopt;
  return micros;
}

}  // namespace pacenet::timing
