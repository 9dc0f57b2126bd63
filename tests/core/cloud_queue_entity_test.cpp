/*
 * Covers how a cloud queue row is built and turned into its stored form and back. A
 * CloudQueueEntity factory sets the kind, the reference and the fields of that kind; to_columns()
 * spreads the fields over general-purpose columns, and fields_from_columns() needs the kind to
 * read them, because one column means different things for different kinds. The tests run that
 * path in both directions, then feed in columns that do not fit their kind, and finally pin the
 * names used for kinds and statuses.
 */
#include "core/cloud_queue_entity.h"

#include <gtest/gtest.h>

#include <limits>

namespace pacenet::app {
namespace {

// Differs from created_utc_ms in item(), so a factory that confused the time of the row with the
// time of the record would be caught.
constexpr std::int64_t kNow = 1'700'000'123'456;

// The ids and keys all differ, so swapped fields show up, and the empty second_key checks that a
// missing value survives the columns without turning into 0.
StoredRecord item() {
  StoredRecord record;
  record.record_id = 77;
  record.kind = StoredRecordKind::kCompactTimingRecord;
  record.parent_id = 7;
  record.first_key = 70;
  record.second_key = std::nullopt;
  record.created_utc_ms = 1'600'000'000'000;
  return record;
}

TEST(CloudQueueEntityTest, EachConstructionSetsItsKindReferenceAndFields) {
  struct Case {
    CloudQueueEntity entity;
    CloudQueueKind kind;
    std::string reference;
    CloudQueueFields fields;
  };
  // 9,007,199,254,740,993 is 2^53 + 1, which a double cannot hold: an id that went through
  // floating point on its way to the reference text would end in 992. The negative count and
  // reference check that signs are kept.
  const std::vector<Case> cases{
      {CloudQueueEntity::record(kNow), CloudQueueKind::kRecord, "0", RecordQueueFields{}},
      {CloudQueueEntity::record(item(), 9'007'199'254'740'993LL, kNow), CloudQueueKind::kRecord,
       "9007199254740993",
       RecordQueueFields{StoredRecordKind::kCompactTimingRecord, 1'600'000'000'000}},
      {CloudQueueEntity::first_key(item(), "77", kNow), CloudQueueKind::kFirstKey, "77",
       FirstKeyQueueFields{7, 70, std::nullopt}},
      {CloudQueueEntity::counted("-1", -3, kNow), CloudQueueKind::kCounted, "-1",
       CountedQueueFields{-3}},
      {CloudQueueEntity::full("5", 12, kNow), CloudQueueKind::kFull, "5", FullQueueFields{12}},
      {CloudQueueEntity::snapshot(kNow), CloudQueueKind::kSnapshot, "0",
       SnapshotQueueFields{kSnapshotFormat, "{}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(timing::enum_name(c.kind));
    EXPECT_EQ(c.entity.kind(), c.kind);
    EXPECT_EQ(c.entity.reference, c.reference);
    EXPECT_EQ(c.entity.fields, c.fields);
    EXPECT_EQ(c.entity.status, CloudQueueStatus::kNew);
    EXPECT_EQ(c.entity.created_utc_ms, kNow);
    EXPECT_EQ(c.entity.updated_utc_ms, kNow);
    EXPECT_EQ(c.entity.id, 0);
    EXPECT_EQ(c.entity.attempts, 0);
    EXPECT_FALSE(c.entity.failure.has_value());

    // The columns give back exactly the fields, for every kind.
    EXPECT_EQ(fields_from_columns(c.kind, to_columns(c.entity.fields)), c.fields);
  }
}

// number_a is the creation time of a record, the count of a counted row and the format of a
// snapshot; text_a is the name of the record kind. Columns not set here keep their defaults.
CloudQueueColumns columns(std::optional<std::int64_t> number_a, std::optional<std::string> text_a,
                          std::optional<std::string> payload) {
  CloudQueueColumns result;
  result.number_a = number_a;
  result.text_a = std::move(text_a);
  result.payload = std::move(payload);
  return result;
}

TEST(CloudQueueEntityTest, ColumnsThatMakeNoRowOfTheirKindAreRefused) {
  struct Case {
    const char* name;
    CloudQueueKind kind;
    CloudQueueColumns columns;
  };
  // Widened to 64 bits before the addition, since adding 1 to the largest 32-bit value would
  // overflow. The column can hold 2,147,483,648 but the count cannot, and an unchecked narrowing
  // would turn it into -2,147,483,648.
  const std::int64_t too_big = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  // Each case lacks or spoils a single value, so a refusal can be put down to that value.
  const std::vector<Case> cases{
      {"record without kind", CloudQueueKind::kRecord, columns(1, std::nullopt, std::nullopt)},
      {"record of unknown kind", CloudQueueKind::kRecord, columns(1, "Nope", std::nullopt)},
      {"record without time", CloudQueueKind::kRecord,
       columns(std::nullopt, "TimingRecord", std::nullopt)},
      {"counted without count", CloudQueueKind::kCounted, CloudQueueColumns{}},
      {"counted out of range", CloudQueueKind::kCounted,
       columns(too_big, std::nullopt, std::nullopt)},
      {"full without value", CloudQueueKind::kFull, CloudQueueColumns{}},
      {"snapshot without payload", CloudQueueKind::kSnapshot,
       columns(1, std::nullopt, std::nullopt)},
      {"snapshot without format", CloudQueueKind::kSnapshot,
       columns(std::nullopt, std::nullopt, "{}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(fields_from_columns(c.kind, c.columns), CloudQueueMappingError);
  }
}

TEST(CloudQueueEntityTest, KindAndStatusNamesAreTheStoredTexts) {
  // Rows already stored carry these texts, so changing one would cut them off from their
  // enumerator. The lookup is case-sensitive and answers an unknown text with nullopt, not with an
  // exception.
  EXPECT_EQ(timing::enum_name(CloudQueueKind::kFirstKey), "FIRST_KEY");
  EXPECT_EQ(timing::enum_name(CloudQueueStatus::kSecondRetry), "RETRY_2");
  EXPECT_EQ(timing::enum_find_name<CloudQueueStatus>("SENT"), CloudQueueStatus::kSent);
  EXPECT_EQ(timing::enum_find_name<CloudQueueStatus>("sent"), std::nullopt);
}

}  // namespace
}  // namespace pacenet::app
