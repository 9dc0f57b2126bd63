/*
 * Builds the timing data model's records from three kinds of input: rows of keyed cells, decoded
 * record events and record frame entries. A row method wraps the row and the mapper's zone_ in a
 * RowReader, then runs fill over constant tables that pair cell keys with members, with one table
 * for each way of reading a cell. Whatever does not fit a table, such as kinds, the status and the
 * row key, is assigned directly afterwards. Events and frame entries arrive decoded, so their
 * fields are copied one by one, with kNoTime turned into an empty value. Each record is a fresh
 * local returned by value, and created_at comes from the caller's now_utc_ms, so the clock is not
 * read here.
 */
#include "timing/model/record_mapper.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "runtime/char_text.h"
#include "runtime/logging.h"
#include "timing/model/enum_table.h"
#include "timing/model/record_constants.h"
#include "timing/model/row_reader.h"

namespace pacenet::timing {
namespace {

// One property of a record and the cell key it is read from.
template <class Record, class Member>
struct Slot {
  // A view, not a copy: the tables below point it at string literals, which live as long as the
  // program.
  std::string_view key;
  // The member type is part of the Slot type, so one table can only hold members of exactly one
  // type. That is why optional and plain members of the same record sit in separate tables.
  Member Record::*member;
};

// Calls `read` once per slot, in table order, and assigns the result to the slot's member: the
// slot {"date01", &TimingRecord::date01} amounts to record.date01 = read("date01"). The table
// decides which cells are read and the callable decides how, including the default. The array size
// is deduced, so a slot can be added to a table without touching any count.
template <class Record, class Member, std::size_t N, class Read>
void fill(Record& record, const Slot<Record, Member> (&slots)[N], Read read) {
  for (const auto& slot : slots) record.*(slot.member) = read(slot.key);
}

// Shares the row reader's logger name, so messages about a row appear under one logger whether
// they come from reading a cell or from mapping the record.
Poco::Logger& logger() { return runtime::get_logger(RowReader::kLoggerName); }

// Cuts `text` to kLongTextMaxChars characters, logging when it does.
void keep_at_most_long_text(std::string& text, std::string_view key, const RecordRow& row) {
  // Taken before the cut because the log message below reports the original length. The limit is
  // inclusive: 255 characters stay as they are, while 256 are cut to 255 and logged.
  const std::size_t length = runtime::char_length(text);
  if (length <= kLongTextMaxChars) return;
  // The shortened text is completed as a string of its own before `text` is overwritten, so the
  // result does not depend on whether char_substr refers into `text`.
  std::string cut(runtime::char_substr(text, 0, kLongTextMaxChars));
  text = std::move(cut);
  // The level is tested first so that the message is not formatted when it would be dropped.
  if (logger().information()) {
    logger().information(fmt::format("Row {}: '{}' of {} characters cut to {}", row.row_number, key,
                                     length, kLongTextMaxChars));
  }
}

// Reads a kind cell by position and falls back to the enumeration's first constant. For
// RecordKindC a cell of 2 gives kC2, while 3 matches no constant and gives kC0. The default of -1
// matches none either, since the constants count up from 0, so a missing cell ends at the first
// constant too. The fallback is silent: the record does not show whether the cell really held 0.
template <class Kind>
Kind kind_at(const RowReader& in, std::string_view key) {
  return enum_find_code<Kind>(in.integer(key, -1)).value_or(enum_all<Kind>()[0]);
}

// Folds the two ways of saying "nothing", an empty optional and kNoTime, into the empty
// alternative of RecordValue, so the sentinel never reaches a record through this function. Other
// numbers, 0 included, pass through unchanged.
RecordValue value_or_none(const std::optional<std::int64_t>& value) {
  if (!value || *value == kNoTime) return std::monostate{};
  return *value;
}

// The cell keys of each record kind, grouped by reading. rowNumber, rowKey, createdAt, linkTag,
// TimingRecord's text13, text24, status, flag4 and the kinds are handled apart.

constexpr Slot<TimingRecord, std::string> kTimingTexts[] = {
    {"text01", &TimingRecord::text01},          {"text02", &TimingRecord::text02},
    {"text03", &TimingRecord::text03},          {"text04", &TimingRecord::text04},
    {"text05", &TimingRecord::text05},          {"text06", &TimingRecord::text06},
    {"text07", &TimingRecord::text07},          {"text08", &TimingRecord::text08},
    {"text09", &TimingRecord::text09},          {"text10", &TimingRecord::text10},
    {"text11", &TimingRecord::text11},          {"text12", &TimingRecord::text12},
    {"text13", &TimingRecord::text13},          {"text14", &TimingRecord::text14},
    {"text15", &TimingRecord::text15},          {"group1Text", &TimingRecord::group1_text},
    {"group2Text", &TimingRecord::group2_text}, {"group3Text", &TimingRecord::group3_text},
    {"group4Text", &TimingRecord::group4_text}, {"group5Text", &TimingRecord::group5_text},
    {"group6Text", &TimingRecord::group6_text}, {"text16", &TimingRecord::text16},
    {"text17", &TimingRecord::text17},          {"text18", &TimingRecord::text18},
    {"text19", &TimingRecord::text19},          {"text20", &TimingRecord::text20},
    {"text21", &TimingRecord::text21},          {"text22", &TimingRecord::text22},
    {"text23", &TimingRecord::text23},          {"text25", &TimingRecord::text25},
};

constexpr Slot<TimingRecord, std::optional<Decimal>> kTimingDecimals[] = {
    {"decimal01", &TimingRecord::decimal01}, {"decimal02", &TimingRecord::decimal02},
    {"decimal03", &TimingRecord::decimal03}, {"decimal04", &TimingRecord::decimal04},
    {"decimal05", &TimingRecord::decimal05}, {"decimal06", &TimingRecord::decimal06},
};

// These members have the same type as those in kTimingDates but are read with RowReader::time. The
// compiler cannot notice a slot placed in the wrong one of the two tables; it would just be read
// the other way.
constexpr Slot<TimingRecord, std::optional<std::int64_t>> kTimingTimes[] = {
    {"time01", &TimingRecord::time01},          {"time02", &TimingRecord::time02},
    {"time03", &TimingRecord::time03},          {"group1Time", &TimingRecord::group1_time},
    {"group2Time", &TimingRecord::group2_time}, {"group3Time", &TimingRecord::group3_time},
    {"group4Time", &TimingRecord::group4_time}, {"group5Time", &TimingRecord::group5_time},
    {"group6Time", &TimingRecord::group6_time}, {"time04", &TimingRecord::time04},
    {"time05", &TimingRecord::time05},          {"time06", &TimingRecord::time06},
    {"time07", &TimingRecord::time07},          {"time08", &TimingRecord::time08},
    {"time09", &TimingRecord::time09},          {"time10", &TimingRecord::time10},
    {"time11", &TimingRecord::time11},          {"time12", &TimingRecord::time12},
    {"time13", &TimingRecord::time13},          {"time14", &TimingRecord::time14},
};

// Read with RowReader::date_time, unlike the times above.
constexpr Slot<TimingRecord, std::optional<std::int64_t>> kTimingDates[] = {
    {"date01", &TimingRecord::date01},
    {"date02", &TimingRecord::date02},
    {"date03", &TimingRecord::date03},
};

// Split from the next table only by the default for the cell, 0 here and -1 there. The member
// types are equal, so moving a slot between the two compiles and quietly changes what a missing
// cell gives.
constexpr Slot<TimingRecord, std::optional<std::int32_t>> kTimingNumbersDefaultZero[] = {
    {"number01", &TimingRecord::number01},
    {"number02", &TimingRecord::number02},
};

// statusCode has to stay in this table: timing_record dereferences status_code right after the
// fills, and the default of -1 is what sends a row without a status to kUnknown.
constexpr Slot<TimingRecord, std::optional<std::int32_t>> kTimingNumbersDefaultMinusOne[] = {
    {"group1NumberA", &TimingRecord::group1_number_a},
    {"group1NumberB", &TimingRecord::group1_number_b},
    {"group2NumberA", &TimingRecord::group2_number_a},
    {"group2NumberB", &TimingRecord::group2_number_b},
    {"group3NumberA", &TimingRecord::group3_number_a},
    {"group3NumberB", &TimingRecord::group3_number_b},
    {"group4NumberA", &TimingRecord::group4_number_a},
    {"group4NumberB", &TimingRecord::group4_number_b},
    {"group5NumberA", &TimingRecord::group5_number_a},
    {"group5NumberB", &TimingRecord::group5_number_b},
    {"group6NumberA", &TimingRecord::group6_number_a},
    {"group6NumberB", &TimingRecord::group6_number_b},
    {"number03", &TimingRecord::number03},
    {"number04", &TimingRecord::number04},
    {"number05", &TimingRecord::number05},
    {"number06", &TimingRecord::number06},
    {"statusCode", &TimingRecord::status_code},
    {"number07", &TimingRecord::number07},
    {"number08", &TimingRecord::number08},
    {"number09", &TimingRecord::number09},
    {"number10", &TimingRecord::number10},
    {"number11", &TimingRecord::number11},
};

constexpr Slot<TimingRecord, bool> kTimingFlags[] = {
    {"flag1", &TimingRecord::flag1},
    {"flag2", &TimingRecord::flag2},
    {"flag3", &TimingRecord::flag3},
    {"flag5", &TimingRecord::flag5},
};

constexpr Slot<CompactTimingRecord, std::string> kCompactTexts[] = {
    {"text01", &CompactTimingRecord::text01}, {"text02", &CompactTimingRecord::text02},
    {"text03", &CompactTimingRecord::text03}, {"text04", &CompactTimingRecord::text04},
    {"text05", &CompactTimingRecord::text05}, {"text06", &CompactTimingRecord::text06},
    {"text07", &CompactTimingRecord::text07}, {"text08", &CompactTimingRecord::text08},
    {"text09", &CompactTimingRecord::text09}, {"text10", &CompactTimingRecord::text10},
    {"text11", &CompactTimingRecord::text11}, {"text12", &CompactTimingRecord::text12},
    {"text13", &CompactTimingRecord::text13}, {"text14", &CompactTimingRecord::text14},
    {"text15", &CompactTimingRecord::text15}, {"text16", &CompactTimingRecord::text16},
    {"text17", &CompactTimingRecord::text17}, {"text18", &CompactTimingRecord::text18},
    {"text19", &CompactTimingRecord::text19}, {"text20", &CompactTimingRecord::text20},
    {"text23", &CompactTimingRecord::text23},
};

// Kept apart from kCompactTexts because these two members are optional strings, a different member
// type.
constexpr Slot<CompactTimingRecord, std::optional<std::string>> kCompactOptionalTexts[] = {
    {"text21", &CompactTimingRecord::text21},
    {"text22", &CompactTimingRecord::text22},
};

constexpr Slot<CompactTimingRecord, std::optional<Decimal>> kCompactDecimals[] = {
    {"decimal01", &CompactTimingRecord::decimal01},
    {"decimal02", &CompactTimingRecord::decimal02},
};

constexpr Slot<CompactTimingRecord, std::optional<std::int64_t>> kCompactTimes[] = {
    {"time01", &CompactTimingRecord::time01},
    {"time02", &CompactTimingRecord::time02},
    {"time03", &CompactTimingRecord::time03},
};

// number01 is not listed because its default is 0, not -1; compact_timing_record reads it
// directly.
constexpr Slot<CompactTimingRecord, std::optional<std::int32_t>> kCompactNumbersDefaultMinusOne[] =
    {
        {"number02", &CompactTimingRecord::number02},
        {"number03", &CompactTimingRecord::number03},
};

constexpr Slot<DetailRecord, std::string> kDetailTexts[] = {
    {"text01", &DetailRecord::text01}, {"text02", &DetailRecord::text02},
    {"text03", &DetailRecord::text03}, {"text04", &DetailRecord::text04},
    {"text05", &DetailRecord::text05}, {"text06", &DetailRecord::text06},
    {"text07", &DetailRecord::text07}, {"text08", &DetailRecord::text08},
    {"text09", &DetailRecord::text09}, {"text10", &DetailRecord::text10},
    {"text11", &DetailRecord::text11}, {"text12", &DetailRecord::text12},
    {"text13", &DetailRecord::text13}, {"text14", &DetailRecord::text14},
    {"text15", &DetailRecord::text15}, {"text16", &DetailRecord::text16},
    {"text17", &DetailRecord::text17}, {"text18", &DetailRecord::text18},
    {"text19", &DetailRecord::text19}, {"text20", &DetailRecord::text20},
    {"text21", &DetailRecord::text21},
};

// Plain integers, not optionals as in TimingRecord, so a missing number cannot be told from a 0 in
// the finished record.
constexpr Slot<DetailRecord, std::int32_t> kDetailNumbers[] = {
    {"number01", &DetailRecord::number01}, {"number02", &DetailRecord::number02},
    {"number03", &DetailRecord::number03}, {"number04", &DetailRecord::number04},
    {"number05", &DetailRecord::number05},
};

// Plain 64-bit members with no empty state, so the reading lambda has to replace a missing time
// with 0.
constexpr Slot<DetailRecord, std::int64_t> kDetailTimes[] = {
    {"time01", &DetailRecord::time01},
    {"time02", &DetailRecord::time02},
    {"time03", &DetailRecord::time03},
};

// RecordValue members are read with RowReader::value, which takes no default from the caller.
constexpr Slot<DetailRecord, RecordValue> kDetailValues[] = {
    {"value01", &DetailRecord::value01},
    {"value02", &DetailRecord::value02},
    {"value03", &DetailRecord::value03},
    {"value04", &DetailRecord::value04},
};

constexpr Slot<DetailEntry, std::int32_t> kEntryNumbers[] = {
    {"number01", &DetailEntry::number01},
    {"number02", &DetailEntry::number02},
    {"number03", &DetailEntry::number03},
    {"number04", &DetailEntry::number04},
};

constexpr Slot<DetailEntry, std::int64_t> kEntryTimes[] = {
    {"time01", &DetailEntry::time01},
    {"time02", &DetailEntry::time02},
    {"time03", &DetailEntry::time03},
};

// key02 has the same member type as the entry times but is a plain 64-bit number, so it needs its
// own table to be read with long_integer instead of time.
constexpr Slot<DetailEntry, std::int64_t> kEntryLongs[] = {
    {"key02", &DetailEntry::key02},
};

constexpr Slot<DetailEntry, RecordValue> kEntryValues[] = {
    {"value01", &DetailEntry::value01},
    {"value02", &DetailEntry::value02},
};

constexpr Slot<StampedRecord, RecordValue> kStampedValues[] = {
    {"value01", &StampedRecord::value01}, {"value02", &StampedRecord::value02},
    {"value03", &StampedRecord::value03}, {"value04", &StampedRecord::value04},
    {"value05", &StampedRecord::value05},
};

constexpr Slot<KeyedRecordA, RecordValue> kKeyedAValues[] = {
    {"value01", &KeyedRecordA::value01},
    {"value02", &KeyedRecordA::value02},
};

constexpr Slot<KeyedRecordB, RecordValue> kKeyedBValues[] = {
    {"value01", &KeyedRecordB::value01}, {"value02", &KeyedRecordB::value02},
    {"value03", &KeyedRecordB::value03}, {"value05", &KeyedRecordB::value05},
    {"value06", &KeyedRecordB::value06}, {"value07", &KeyedRecordB::value07},
    {"value08", &KeyedRecordB::value08},
};

constexpr Slot<LinkDataRecord, std::string> kLinkDataTexts[] = {
    {"text01", &LinkDataRecord::text01},
};

constexpr Slot<LinkDataRecord, RecordValue> kLinkDataValues[] = {
    {"value01", &LinkDataRecord::value01},
    {"value02", &LinkDataRecord::value02},
};

}  // namespace

// Maps a status code to its constant and never fails: negative and too large codes both become
// kUnknown. With kUnknown in twelfth place its own code is 11, so 10 is the last code that is
// looked up, while -1, 11 and 500 all give kUnknown.
RecordStatus RecordMapper::status_from_code(std::int32_t code) {
  // Only the first eleven positions are codes; the twelfth is where every other code goes.
  if (code < 0 || code >= enum_code(RecordStatus::kUnknown)) return RecordStatus::kUnknown;
  // The check above guarantees that the code belongs to a constant here, so the lookup needs no
  // fallback of its own.
  return enum_from_code<RecordStatus>(code);
}

// Maps a full row. The order matters in two places: text13 can be shortened only after the text
// fill, and the status comes last because it uses status_code and its log message uses text17 and
// text20.
TimingRecord RecordMapper::timing_record(const RecordRow& row, std::int64_t now_utc_ms) const {
  const RowReader in(row, zone_);
  TimingRecord record;
  fill(record, kTimingTexts, [&](std::string_view key) { return in.text(key); });
  // Has to follow the text fill, which stores text13 at full length.
  keep_at_most_long_text(record.text13, "text13", row);
  record.text24 = in.text("text24");
  fill(record, kTimingDecimals, [&](std::string_view key) { return in.decimal(key); });
  fill(record, kTimingTimes, [&](std::string_view key) { return in.time(key); });
  fill(record, kTimingDates, [&](std::string_view key) { return in.date_time(key); });
  // Although the members are optional, they always hold a number after this: a missing cell gives
  // 0, not an empty optional.
  fill(record, kTimingNumbersDefaultZero,
       [&](std::string_view key) { return std::optional(in.integer(key, 0)); });
  // Here a missing cell gives -1, which keeps it distinct from a cell that holds 0.
  fill(record, kTimingNumbersDefaultMinusOne,
       [&](std::string_view key) { return std::optional(in.integer(key, -1)); });
  fill(record, kTimingFlags, [&](std::string_view key) { return in.flag(key, -1); });
  record.row_number = row.row_number;
  record.row_key = row.row_key;
  record.created_at = now_utc_ms;

  // The dereference relies on the fill with default -1 having given status_code a value. Taking
  // statusCode out of that table, or moving this line above the fill, would remove that guarantee.
  const std::int32_t code = *record.status_code;
  record.status = status_from_code(code);
  // A row without a status cell is logged as well, with code -1. The record is still returned;
  // only its status is kUnknown, and status_code keeps the number that was read.
  if (record.status == RecordStatus::kUnknown && logger().information()) {
    logger().information(
        fmt::format("Record {} {}: unknown status code {}", record.text17, record.text20, code));
  }
  return record;
}

// Follows the same pattern as timing_record with a smaller set of cells, and derives no status.
CompactTimingRecord RecordMapper::compact_timing_record(const RecordRow& row,
                                                        std::int64_t now_utc_ms) const {
  const RowReader in(row, zone_);
  CompactTimingRecord record;
  fill(record, kCompactTexts, [&](std::string_view key) { return in.text(key); });
  keep_at_most_long_text(record.text13, "text13", row);
  // The optional texts always hold a string after mapping, whatever the cell contained, so testing
  // them for a value does not reveal a missing cell; their content has to be examined.
  fill(record, kCompactOptionalTexts,
       [&](std::string_view key) { return std::optional(in.text(key)); });
  fill(record, kCompactDecimals, [&](std::string_view key) { return in.decimal(key); });
  fill(record, kCompactTimes, [&](std::string_view key) { return in.time(key); });
  // Read on its own because its default is 0, while number02 and number03 default to -1.
  record.number01 = in.integer("number01", 0);
  fill(record, kCompactNumbersDefaultMinusOne,
       [&](std::string_view key) { return std::optional(in.integer(key, -1)); });
  record.flag1 = in.flag("flag1", 0);
  record.row_number = row.row_number;
  record.row_key = row.row_key;
  record.created_at = now_utc_ms;
  return record;
}

DetailRecord RecordMapper::detail_record(const RecordRow& row, std::int64_t now_utc_ms) const {
  const RowReader in(row, zone_);
  DetailRecord record;
  fill(record, kDetailTexts, [&](std::string_view key) { return in.text(key); });
  fill(record, kDetailNumbers, [&](std::string_view key) { return in.integer(key, 0); });
  // A missing time becomes 0 because the member has no empty state, so a real time of 0 and no
  // time look alike in a DetailRecord.
  fill(record, kDetailTimes, [&](std::string_view key) { return in.time(key).value_or(0); });
  fill(record, kDetailValues, [&](std::string_view key) { return in.value(key); });
  record.row_key = row.row_key;
  record.created_at = now_utc_ms;
  return record;
}

// Treats missing numbers and times as detail_record does: both end as 0 in the entry.
DetailEntry RecordMapper::detail_entry(const RecordRow& row, std::int64_t now_utc_ms) const {
  const RowReader in(row, zone_);
  DetailEntry entry;
  fill(entry, kEntryNumbers, [&](std::string_view key) { return in.integer(key, 0); });
  fill(entry, kEntryTimes, [&](std::string_view key) { return in.time(key).value_or(0); });
  // Uses the 64-bit reader because key02 is a 64-bit member; integer() is the reader used for the
  // 32-bit ones.
  fill(entry, kEntryLongs, [&](std::string_view key) { return in.long_integer(key, 0); });
  fill(entry, kEntryValues, [&](std::string_view key) { return in.value(key); });
  entry.row_key = row.row_key;
  entry.created_at = now_utc_ms;
  return entry;
}

StampedRecord RecordMapper::stamped_record(const RecordRow& row, std::int64_t now_utc_ms) const {
  const RowReader in(row, zone_);
  StampedRecord record;
  fill(record, kStampedValues, [&](std::string_view key) { return in.value(key); });
  // An unknown or missing kind becomes kB0, the same kind that stamped_record_from_event assigns,
  // so kB0 alone does not tell where a record came from.
  record.kind = kind_at<RecordKindB>(in, "kind");
  record.row_key = row.row_key;
  record.created_at = now_utc_ms;
  return record;
}

KeyedRecordA RecordMapper::keyed_record_a(const RecordRow& row, std::int64_t now_utc_ms) const {
  const RowReader in(row, zone_);
  KeyedRecordA record;
  fill(record, kKeyedAValues, [&](std::string_view key) { return in.value(key); });
  // The kind type differs from that of stamped_record although the cell key is the same: here only
  // 0 to 2 name a constant, and anything else gives kC0.
  record.kind = kind_at<RecordKindC>(in, "kind");
  record.row_key = row.row_key;
  record.created_at = now_utc_ms;
  return record;
}

KeyedRecordB RecordMapper::keyed_record_b(const RecordRow& row, std::int64_t now_utc_ms) const {
  const RowReader in(row, zone_);
  KeyedRecordB record;
  fill(record, kKeyedBValues, [&](std::string_view key) { return in.value(key); });
  record.created_at = now_utc_ms;
  return record;
}

LinkDataRecord RecordMapper::link_data_record(const RecordRow& row, std::int64_t now_utc_ms) const {
  const RowReader in(row, zone_);
  LinkDataRecord record;
  fill(record, kLinkDataTexts, [&](std::string_view key) { return in.text(key); });
  fill(record, kLinkDataValues, [&](std::string_view key) { return in.value(key); });
  record.created_at = now_utc_ms;
  return record;
}

// Builds the record straight from a decoded event, with no row and therefore no row key to copy.
// Members not assigned here, such as value02 and value05, keep their defaults.
StampedRecord RecordMapper::stamped_record_from_event(const RecordEventFields& event,
                                                      std::int64_t now_utc_ms) const {
  StampedRecord record;
  record.created_at = now_utc_ms;
  record.kind = RecordKindB::kB0;
  record.value01 = event.number;
  record.value03 = event.name;
  // An event without an owner leaves value04 empty instead of storing 0, which could be read as an
  // owner's number.
  record.value04 = value_or_none(event.owner);
  return record;
}

// Carries only the event's number, not its name or owner. The number goes into both value01 and
// value02, so event number 42 gives 42 in each, with kind kB1.
StampedRecord RecordMapper::stamped_record_in_second_state(const RecordEventFields& event,
                                                           std::int64_t now_utc_ms) const {
  StampedRecord record;
  record.created_at = now_utc_ms;
  record.kind = RecordKindB::kB1;
  record.value01 = event.number;
  record.value02 = event.number;
  return record;
}

// Compares the whole word, not single bits: 4'096 gives kD1 and 1'024 gives kD2, but 5'120, which
// has both bits set, gives none. The empty result lets a caller tell an unlisted word from 0,
// which is a real match for kD0.
std::optional<RecordKindD> RecordMapper::kind_from_flags(std::int16_t flags_word) {
  switch (flags_word) {
    case 0:
      return RecordKindD::kD0;
    case 4'096:
      return RecordKindD::kD1;
    case 1'024:
      return RecordKindD::kD2;
    default:
      return std::nullopt;
  }
}

// Turns one decoded frame entry into a record. Codes are stored as sent, absent values become
// empty, and the two wall-clock times are converted to UTC with the mapper's zone.
FrameRecordD RecordMapper::frame_record_d(const RecordFrameEntry& entry,
                                          std::int64_t now_utc_ms) const {
  // kNoTime has to be caught before the division, which would otherwise turn it into an
  // ordinary-looking time. The division changes microseconds into milliseconds and drops the
  // remainder, so 1'234'567 becomes 1'234 before the zone conversion.
  const auto date_time = [this](const std::optional<std::int64_t>& micros) -> RecordValue {
    if (!micros || *micros == kNoTime) return std::monostate{};
    return zone_.wall_to_utc(*micros / 1'000);
  };
  FrameRecordD record;
  record.created_at = now_utc_ms;
  record.value01 = entry.group_id;
  // Widened explicitly so that the value is held as a 64-bit integer, like the other numbers
  // stored in RecordValue members here. The braces allow only a conversion that cannot lose
  // digits.
  record.value02 = std::int64_t{entry.status_code};
  // Stays in microseconds, with no zone conversion, unlike value04 and value05, which go through
  // date_time.
  record.value03 = value_or_none(entry.first_time);
  // The entry has no field for number01 or number02, so both are set to a fixed 0.
  record.number01 = 0;
  record.number02 = 0;
  record.value04 = date_time(entry.second_time);
  record.number03 = entry.first_extra;
  record.number04 = entry.second_extra;
  // The raw word is kept next to the derived kind, so a word that kind_from_flags does not list
  // can still be recovered from the record.
  record.short01 = entry.flags_word;
  record.key01 = entry.first_number;
  record.key02 = entry.second_number;
  record.value05 = date_time(entry.third_time);
  // An unlisted word is treated as kD0: with 5'120 the kind is kD0 while short01 still holds
  // 5'120. Only short01 separates that case from a word of 0.
  record.kind = kind_from_flags(entry.flags_word).value_or(RecordKindD::kD0);
  record.number05 = entry.trailing_first;
  record.value06 = std::int64_t{entry.channel_code};
  // An absent value and kNoTime both leave this empty, and the same holds for value08 below; a
  // sent 0 is kept as 0.
  record.value07 = value_or_none(entry.fourth_value);
  record.number06 = entry.trailing_second;
  record.number07 = entry.trailing_third;
  record.value08 = value_or_none(entry.fifth_value);
  return record;
}

}  // namespace pacenet::timing
