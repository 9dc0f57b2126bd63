#pragma once
// RecordMapper: turns decoded timing data into records of the timing data model, one function per
// record kind, so that what each property is read from and how lives in this one place.
//
// From result-table rows (RecordRow, filled by the result-table parser): each property is read
// from the cell under its own camelCase name ("text01", "group3Time", "statusCode"); rowNumber
// and rowKey come from the row itself, createdAt is `now_utc_ms`, and linkTag (and flag4 of
// TimingRecord) are left as they are. The readings (RowReader) follow the kind of the property:
//   - text: the text, kDefaultText when absent or blank; text13 keeps at most kLongTextMaxChars
//     characters, and a longer text is cut and logged;
//   - decimal: RowReader::decimal; time: RowReader::time; date-time: RowReader::date_time;
//   - 32-bit number that may be absent: the integer reading with a default of 0 (number01 and
//     number02 of TimingRecord, number01 of CompactTimingRecord) or -1 (all others); always set;
//   - flag: TimingRecord's flags are true unless the integer reading with default -1 is 0 (so
//     an absent flag is true); CompactTimingRecord's flag1 is true when the integer reading with
//     default 0 is not 0 (an absent one is false);
//   - plain number or long: the integer reading with default 0; a plain long time (timeNN of
//     DetailRecord and DetailEntry): the time reading, 0 when none;
//   - value: the cell as it is (RowReader::value); kind: the constant at the position the
//     integer reading gives, the first constant when there is none.
// TimingRecord.status comes from statusCode: 0 to 10 select the RecordStatus at that position;
// any other code (-1 for an absent or unreadable one included) selects RecordStatus::kUnknown and
// logs text17, text20 and the code.
//
// From record events (RecordEventFields, filled by the link-data coordinator): a StampedRecord
// stamped with `now_utc_ms` whose value01 is the number, value03 the name and value04 the owner
// (none when there is none), in the first RecordKindB state; or, for the events whose record
// the coordinator builds in the second state, the number in both value01 and value02 and nothing
// else.
//
// From record frames (RecordFrameEntry, filled by the record frame parser): a FrameRecordD
// stamped with `now_utc_ms`, filled as
//   value01 <- group_id;  value02 <- status_code;  value03 <- first_time;
//   number01 <- 0;  number02 <- 0;  value04 <- second_time as a UTC date-time;
//   number03 <- first_extra;  number04 <- second_extra;  short01 <- flags_word;
//   key01 <- first_number;  key02 <- second_number;  value05 <- third_time as a UTC date-time;
//   kind <- kind_from_flags(flags_word), the first kind when it gives none;
//   number05 <- trailing_first;  value06 <- channel_code;  value07 <- fourth_value;
//   number06 <- trailing_second;  number07 <- trailing_third;  value08 <- fifth_value;
// a time or value of kNoTime (or none) leaves its property none; number08 and value09 stay
// unset. The parser keeps only the entries whose kind_from_flags is the first or second kind.
//
// Times: `now_utc_ms` is the caller's clock reading (runtime::Clock::now_utc_ms()); date-times
// are converted through the mapper's zone, the zone of the device's wall clock.
//
// Thread-safety: const member functions only; safe from any thread when the zone's offset
// function is.

#include <cstdint>
#include <optional>
#include <utility>

#include "timing/model/compact_timing_record.h"
#include "timing/model/detail_entry.h"
#include "timing/model/detail_record.h"
#include "timing/model/frame_record_d.h"
#include "timing/model/keyed_record_a.h"
#include "timing/model/keyed_record_b.h"
#include "timing/model/link_data_record.h"
#include "timing/model/local_time_zone.h"
#include "timing/model/record_event_fields.h"
#include "timing/model/record_frame_entry.h"
#include "timing/model/record_row.h"
#include "timing/model/record_status.h"
#include "timing/model/stamped_record.h"
#include "timing/model/timing_record.h"

namespace pacenet::timing {

class RecordMapper {
 public:
  // `zone`: the zone whose wall clock the device's date-times count.
  explicit RecordMapper(LocalTimeZone zone = LocalTimeZone::system()) : zone_(std::move(zone)) {}

  TimingRecord timing_record(const RecordRow& row, std::int64_t now_utc_ms) const;
  CompactTimingRecord compact_timing_record(const RecordRow& row, std::int64_t now_utc_ms) const;
  DetailRecord detail_record(const RecordRow& row, std::int64_t now_utc_ms) const;
  DetailEntry detail_entry(const RecordRow& row, std::int64_t now_utc_ms) const;
  StampedRecord stamped_record(const RecordRow& row, std::int64_t now_utc_ms) const;
  KeyedRecordA keyed_record_a(const RecordRow& row, std::int64_t now_utc_ms) const;
  KeyedRecordB keyed_record_b(const RecordRow& row, std::int64_t now_utc_ms) const;
  LinkDataRecord link_data_record(const RecordRow& row, std::int64_t now_utc_ms) const;

  StampedRecord stamped_record_from_event(const RecordEventFields& event,
                                          std::int64_t now_utc_ms) const;
  StampedRecord stamped_record_in_second_state(const RecordEventFields& event,
                                               std::int64_t now_utc_ms) const;

  FrameRecordD frame_record_d(const RecordFrameEntry& entry, std::int64_t now_utc_ms) const;

  // The kind a record frame entry's flags word stands for: 0 the first kind, 4'096 the second,
  // 1'024 the third; none for any other word.
  static std::optional<RecordKindD> kind_from_flags(std::int16_t flags_word);

  // The status a status code selects: positions 0 to 10, else kUnknown.
  static RecordStatus status_from_code(std::int32_t code);

 private:
  LocalTimeZone zone_;
};

}  // namespace pacenet::timing
