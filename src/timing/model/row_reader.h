#pragma once
// RowReader: the typed readings of the cells of one RecordRow, the one place that decides what
// an absent, blank or ill-formed cell gives. RecordMapper reads every property through it.
//
// "The value's text" below is a RowText's or RowInt's text, or a RowLong's decimal digits.
//
// Thread-safety: none needed; a reader is used by one thread for one row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "timing/model/decimal.h"
#include "timing/model/local_time_zone.h"
#include "timing/model/record_row.h"
#include "timing/model/record_value.h"

namespace pacenet::timing {

class RowReader {
 public:
  // The logger of the row readings and the row mapping.
  static constexpr std::string_view kLoggerName = "timing.model";

  // REQUIRES: `row` and `zone` outlive the reader.
  RowReader(const RecordRow& row, const LocalTimeZone& zone) : row_(row), zone_(zone) {}

  const RecordRow& row() const { return row_; }

  // The cell under `key`, or nullptr when the row has none.
  const RowValue* find(std::string_view key) const;

  // The value's text; kDefaultText when absent or blank (empty or only white space).
  std::string text(std::string_view key) const;

  // A RowInt's integer; a RowLong's when it fits in 32 bits; the text of a RowText when it is
  // made only of decimal digits and fits (no sign, no spaces). `fallback` otherwise and when
  // absent.
  std::int32_t integer(std::string_view key, std::int32_t fallback) const;

  // As integer(), for 64 bits.
  std::int64_t long_integer(std::string_view key, std::int64_t fallback) const;

  // None when absent; -1.0 when the value's text is empty or blank; otherwise the text (without
  // surrounding white space) as a Decimal. A text that is not a decimal gives none and logs a
  // warning naming the key, the row and the text.
  std::optional<Decimal> decimal(std::string_view key) const;

  // A RowLong's microsecond count, unchanged; none when absent, not a RowLong, or kNoTime.
  std::optional<std::int64_t> time(std::string_view key) const;

  // The time() reading as a date-time: the device counts on the local wall clock, so the
  // microseconds are cut to milliseconds (toward zero) and turned into UTC milliseconds through
  // the reader's zone. None as for time().
  std::optional<std::int64_t> date_time(std::string_view key) const;

  // True when integer(key, fallback) is not 0.
  bool flag(std::string_view key, std::int32_t fallback) const {
    return integer(key, fallback) != 0;
  }

  // The cell as it is: none when absent, a RowText as its text, a RowInt or RowLong as its
  // integer.
  RecordValue value(std::string_view key) const;

 private:
  const RecordRow& row_;
  const LocalTimeZone& zone_;
};

}  // namespace pacenet::timing
