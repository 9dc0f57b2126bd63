#pragma once
// StoredRecord: one timing record as the relay keeps it (a row of stored_record): the timing
// system's 64-bit id, which model class it is, the keys the look-ups go by, and the record itself
// as the JSON of its model class (the to_json of src/timing). The timing store service reads and
// writes these rows; the queue rows refer to them by id.
//
// The keys: parent_id leads to the record a record belongs to; first_key and second_key are the
// two keys the timing side looks records up by (the first-row look-ups of the store service);
// entry_count is carried by the record that counts the entries of its parent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "timing/model/enum_table.h"

namespace pacenet::app {

// The model classes whose records are stored (names as stored: do not rename).
enum class StoredRecordKind : std::uint8_t {
  kTimingRecord,
  kCompactTimingRecord,
  kDetailRecord,
  kStampedRecord,
  kKeyedRecordA,
  kKeyedRecordB,
  kLinkDataRecord,
  kDetailEntry,
};

struct StoredRecord {
  std::int64_t record_id = 0;
  StoredRecordKind kind = StoredRecordKind::kTimingRecord;
  std::optional<std::int64_t> parent_id;
  std::optional<std::int64_t> first_key;
  std::optional<std::int64_t> second_key;
  std::optional<std::int32_t> entry_count;
  std::int64_t created_utc_ms = 0;
  std::string body = "{}";  // JSON of the model record

  friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

}  // namespace pacenet::app

template <>
struct pacenet::timing::EnumTraits<pacenet::app::StoredRecordKind> {
  using K = pacenet::app::StoredRecordKind;
  static constexpr std::string_view kTypeName = "StoredRecordKind";
  static constexpr std::array<EnumEntry<K>, 8> kEntries{{
      {K::kTimingRecord, "TimingRecord"},
      {K::kCompactTimingRecord, "CompactTimingRecord"},
      {K::kDetailRecord, "DetailRecord"},
      {K::kStampedRecord, "StampedRecord"},
      {K::kKeyedRecordA, "KeyedRecordA"},
      {K::kKeyedRecordB, "KeyedRecordB"},
      {K::kLinkDataRecord, "LinkDataRecord"},
      {K::kDetailEntry, "DetailEntry"},
  }};
};
