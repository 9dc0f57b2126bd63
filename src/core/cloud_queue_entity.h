#pragma once
// CloudQueueEntity: one row of the relay's outgoing queue (table cloud_queue). The upload worker
// makes one for every timing item that has to reach the cloud service; the record sender reads it
// back, sends what it stands for and marks it sent.
//
// Every row carries its kind, its send status, when it was made, the reference that links it to
// its timing item (the record id as decimal text), and when it last changed; the kind's own fields
// follow (CloudQueueFields). The kind is the alternative the fields hold, so it is fixed when the
// row is made and cannot disagree with them. Times are UTC milliseconds. A new row is NEW with
// created == updated, both from one reading of the clock.
//
// The five kinds, one per enqueue operation of the upload worker:
//   RECORD     a stored record to send whole;            reference = its id; its kind and creation
//   FIRST_KEY  a record found by its first key;           reference = its id; its three keys
//   COUNTED    a record with an entry count;              reference = the id; the count
//   FULL       a record fetched with all its details;     reference = the id; one extra value
//   SNAPSHOT   a snapshot of a timing record's properties as JSON (payload), in a numbered format
//
// Send status: NEW → (send fails) RETRY_1 → (fails again) RETRY_2, retried every 60 s from then
// on; SENT once the channel took it; FAILED when it cannot be sent for a local reason (it cannot
// be mapped or serialised), so that the rows behind it go on. Rows are sent in ascending id.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/stored_record.h"
#include "timing/model/enum_table.h"

namespace pacenet::app {

enum class CloudQueueKind : std::uint8_t { kRecord, kFirstKey, kCounted, kFull, kSnapshot };

enum class CloudQueueStatus : std::uint8_t { kNew, kFirstRetry, kSecondRetry, kSent, kFailed };

// The reference of a row made without a timing item.
inline constexpr std::string_view kDefaultQueueReference = "0";
// The format a new SNAPSHOT row's payload is written in.
inline constexpr std::int32_t kSnapshotFormat = 1;

struct RecordQueueFields {
  StoredRecordKind record_kind = StoredRecordKind::kTimingRecord;
  std::int64_t record_created_utc_ms = 0;
  friend bool operator==(const RecordQueueFields&, const RecordQueueFields&) = default;
};

struct FirstKeyQueueFields {
  std::optional<std::int64_t> parent_id;
  std::optional<std::int64_t> first_key;
  std::optional<std::int64_t> second_key;
  friend bool operator==(const FirstKeyQueueFields&, const FirstKeyQueueFields&) = default;
};

struct CountedQueueFields {
  std::int32_t count = 0;
  friend bool operator==(const CountedQueueFields&, const CountedQueueFields&) = default;
};

struct FullQueueFields {
  std::int32_t value = 0;
  friend bool operator==(const FullQueueFields&, const FullQueueFields&) = default;
};

struct SnapshotQueueFields {
  std::int32_t format = kSnapshotFormat;
  std::string payload = "{}";
  friend bool operator==(const SnapshotQueueFields&, const SnapshotQueueFields&) = default;
};

// In the order of CloudQueueKind.
using CloudQueueFields = std::variant<RecordQueueFields, FirstKeyQueueFields, CountedQueueFields,
                                      FullQueueFields, SnapshotQueueFields>;

struct CloudQueueEntity {
  std::int64_t id = 0;  // the row id; 0 until saved
  CloudQueueStatus status = CloudQueueStatus::kNew;
  std::int64_t created_utc_ms = 0;
  std::string reference{kDefaultQueueReference};
  std::int64_t updated_utc_ms = 0;
  std::int32_t attempts = 0;           // failed sends so far
  std::optional<std::string> failure;  // why the last send failed, or why the row is FAILED
  CloudQueueFields fields;

  CloudQueueKind kind() const { return static_cast<CloudQueueKind>(fields.index()); }

  // Construction by kind. Each sets status NEW and created = updated = now_utc_ms.
  // RECORD without a timing item: the default reference.
  static CloudQueueEntity record(std::int64_t now_utc_ms);
  // RECORD: reference = the decimal text of `record_id`; the item's kind and creation time.
  static CloudQueueEntity record(const StoredRecord& item, std::int64_t record_id,
                                 std::int64_t now_utc_ms);
  // FIRST_KEY: reference = `reference`; the item's parent id, first key and second key.
  static CloudQueueEntity first_key(const StoredRecord& item, std::string reference,
                                    std::int64_t now_utc_ms);
  // COUNTED: reference = `reference`; the count.
  static CloudQueueEntity counted(std::string reference, std::int32_t count,
                                  std::int64_t now_utc_ms);
  // FULL: reference = `reference`; the extra value.
  static CloudQueueEntity full(std::string reference, std::int32_t value, std::int64_t now_utc_ms);
  // SNAPSHOT: the default reference, format kSnapshotFormat and an empty object as payload.
  static CloudQueueEntity snapshot(std::int64_t now_utc_ms);

  friend bool operator==(const CloudQueueEntity&, const CloudQueueEntity&) = default;

 private:
  static CloudQueueEntity make(CloudQueueFields fields, std::string reference,
                               std::int64_t now_utc_ms);
};

// The kind fields as the nullable columns of cloud_queue hold them.
struct CloudQueueColumns {
  std::optional<std::int64_t> number_a;
  std::optional<std::int64_t> number_b;
  std::optional<std::int64_t> number_c;
  std::optional<std::string> text_a;
  std::optional<std::string> payload;
  friend bool operator==(const CloudQueueColumns&, const CloudQueueColumns&) = default;
};

// A stored row whose columns do not make a queue row of its kind.
class CloudQueueMappingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

CloudQueueColumns to_columns(const CloudQueueFields& fields);
// Throws CloudQueueMappingError naming the kind and the column that is missing or out of range.
CloudQueueFields fields_from_columns(CloudQueueKind kind, const CloudQueueColumns& columns);

}  // namespace pacenet::app

template <>
struct pacenet::timing::EnumTraits<pacenet::app::CloudQueueKind> {
  using K = pacenet::app::CloudQueueKind;
  static constexpr std::string_view kTypeName = "CloudQueueKind";
  static constexpr std::array<EnumEntry<K>, 5> kEntries{{
      {K::kRecord, "RECORD"},
      {K::kFirstKey, "FIRST_KEY"},
      {K::kCounted, "COUNTED"},
      {K::kFull, "FULL"},
      {K::kSnapshot, "SNAPSHOT"},
  }};
};

template <>
struct pacenet::timing::EnumTraits<pacenet::app::CloudQueueStatus> {
  using S = pacenet::app::CloudQueueStatus;
  static constexpr std::string_view kTypeName = "CloudQueueStatus";
  static constexpr std::array<EnumEntry<S>, 5> kEntries{{
      {S::kNew, "NEW"},
      {S::kFirstRetry, "RETRY_1"},
      {S::kSecondRetry, "RETRY_2"},
      {S::kSent, "SENT"},
      {S::kFailed, "FAILED"},
  }};
};
