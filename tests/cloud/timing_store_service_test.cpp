/*
 * Runs the timing record store against each available database backend, using seven small records
 * whose ids, keys, parents and creation times are chosen so that a wrong sort order or a wrong
 * kind filter gives a different answer. The fixture opens a database and saves those records
 * before each parameterized test, which then looks them up singly or in bulk, replaces one, or
 * moves the current record marker. Tests refer to the records by their position in the fixture's
 * list. The empty store is checked outside the fixture, on SQLite only.
 */
#include "cloud/timing_store_service.h"

#include <gtest/gtest.h>

#include "support/store_backend.h"

namespace pacenet::cloud {
namespace {

using app::StoredRecord;
using app::StoredRecordKind;
using test::StoreBackend;

// The body carries the id, for example {"id":13}, so comparing whole records also shows a body
// stored under the wrong id.
StoredRecord record(std::int64_t id, StoredRecordKind kind, std::int64_t created,
                    std::optional<std::int64_t> parent = std::nullopt,
                    std::optional<std::int64_t> first = std::nullopt,
                    std::optional<std::int64_t> second = std::nullopt,
                    std::optional<std::int32_t> entries = std::nullopt) {
  StoredRecord r;
  r.record_id = id;
  r.kind = kind;
  r.created_utc_ms = created;
  r.parent_id = parent;
  r.first_key = first;
  r.second_key = second;
  r.entry_count = entries;
  r.body = R"({"id":)" + std::to_string(id) + "}";
  return r;
}

class TimingStoreServiceTest : public testing::TestWithParam<StoreBackend> {
 protected:
  // GTEST_SKIP returns from here and the test body does not run, so no test sees a null `store_`.
  // Records are saved in list order, 12 before 11, so insertion order cannot pass for id order.
  void SetUp() override {
    db_ = std::make_unique<test::BackendDatabase>(GetParam());
    if (!db_->available()) GTEST_SKIP() << db_->skip_reason();
    pool_ = db_->open();
    store_ = std::make_unique<TimingStoreService>(*pool_);
    for (const StoredRecord& r : records_) store_->save(r);
  }

  // Reduces a lookup result to its id, so that the case table can list plain numbers; an empty
  // result stays empty.
  std::optional<std::int64_t> id_of(const std::optional<StoredRecord>& r) {
    if (!r) return std::nullopt;
    return r->record_id;
  }

  // Tests use fixed indexes, such as `records_[3]` for 13 and `records_[4]` for 21, so new records
  // belong at the end, and the expected count of 7 changes with them. Parent 99 of record 21 is
  // deliberately absent from the list. Record 12 has the latest creation time, 300, though 32 has
  // the highest id and is saved last.
  const std::vector<StoredRecord> records_{
      record(1, StoredRecordKind::kStampedRecord, 100),
      record(12, StoredRecordKind::kTimingRecord, 300, 1, 50),
      record(11, StoredRecordKind::kTimingRecord, 200, 1, 50),
      record(13, StoredRecordKind::kCompactTimingRecord, 150, 1, 50, 60),
      record(21, StoredRecordKind::kCompactTimingRecord, 160, 99, 40, 60),
      record(31, StoredRecordKind::kDetailRecord, 170, 11, std::nullopt, std::nullopt, 4),
      record(32, StoredRecordKind::kDetailRecord, 180, 11, std::nullopt, std::nullopt, 9),
  };
  // Members are destroyed in reverse order: the store goes before the pool it was built on, and
  // the pool before the database.
  std::unique_ptr<test::BackendDatabase> db_;
  std::shared_ptr<app::DataSource> pool_;
  std::unique_ptr<TimingStoreService> store_;
};

TEST_P(TimingStoreServiceTest, LookUpsFindTheirRecordOrNone) {
  EXPECT_EQ(store_->find(13), records_[3]);
  EXPECT_EQ(store_->find(14), std::nullopt);
  EXPECT_TRUE(store_->exists(31));
  EXPECT_FALSE(store_->exists(-1));
  EXPECT_EQ(store_->count(), 7);

  struct Case {
    const char* name;
    std::optional<StoredRecord> found;
    std::optional<std::int64_t> expected;
  };
  // The lookups run while this table is built. For second key 60 the candidates are 13 with first
  // key 50 and 21 with first key 40; 21 is expected although 13 has the lower id and the earlier
  // creation time. Records 31 and 32 both have parent 11, and 31 is the one expected.
  const std::vector<Case> cases{
      // First by id among the TimingRecords with that first key; the CompactTimingRecord with the
      // same key does not count.
      {"first key 50", store_->first_by_first_key(50), 11},
      {"first key 40", store_->first_by_first_key(40), std::nullopt},
      // Among CompactTimingRecords with second key 60, the lower first key wins.
      {"second key 60", store_->first_by_second_key(60), 21},
      {"second key 50", store_->first_by_second_key(50), std::nullopt},
      {"parent of 12", store_->parent_of(records_[1]), 1},
      {"parent not stored", store_->parent_of(records_[4]), std::nullopt},
      {"no parent", store_->parent_of(records_[0]), std::nullopt},
      {"entry count of 11", store_->entry_count_record_of(11), 31},
      {"no entry count", store_->entry_count_record_of(12), std::nullopt},
      {"newest", store_->newest(), 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(id_of(c.found), c.expected) << c.name;
  }
  EXPECT_EQ(store_->entry_count_record_of(11)->entry_count, 4);
  // The entry count: the counting record's, else the record's own, else none.
  EXPECT_EQ(store_->entry_count_of(11), 4);
  // No record has 32 as its parent, so its own count of 9 is used. Record 12 has neither source,
  // and 404 is not stored.
  EXPECT_EQ(store_->entry_count_of(32), 9);
  EXPECT_EQ(store_->entry_count_of(12), std::nullopt);
  EXPECT_EQ(store_->entry_count_of(404), std::nullopt);
}

TEST_P(TimingStoreServiceTest, ManyIdsAtOnceFindEveryStoredRecordAndNoOther) {
  EXPECT_TRUE(store_->find_all({}).empty());
  // A page's worth of ids and more: mostly not stored, a repeat, stored ones at the ends and on
  // both sides of where a long list is cut into several statements.
  std::vector<std::int64_t> ids;
  // The filler ids run from 1000 to 2199, far above the stored ones. Five positions are then
  // overwritten, with 31 at both 499 and 501, so four distinct records are expected.
  for (std::int64_t id = 1'000; ids.size() < 1'200; ++id) ids.push_back(id);
  ids.front() = 13;
  ids[499] = 31;
  ids[500] = 1;
  ids[501] = 31;
  ids.back() = 12;
  const auto found = store_->find_all(ids);
  ASSERT_EQ(found.size(), 4u);
  for (const StoredRecord& expected : {records_[0], records_[1], records_[3], records_[5]}) {
    ASSERT_TRUE(found.contains(expected.record_id)) << expected.record_id;
    EXPECT_EQ(found.at(expected.record_id), expected);
  }
}

TEST_P(TimingStoreServiceTest, SavingAnIdAgainReplacesTheRecord) {
  StoredRecord changed = records_[1];
  changed.first_key = 51;
  changed.body = R"({"changed":true})";
  store_->save(changed);
  EXPECT_EQ(store_->find(12), changed);
  EXPECT_EQ(store_->count(), 7);
  // The lookup by the new key 51 shows that the key was replaced together with the body.
  EXPECT_EQ(id_of(store_->first_by_first_key(51)), 12);
}

TEST_P(TimingStoreServiceTest, TheCurrentRecordIsKeptUntilCleared) {
  EXPECT_EQ(store_->current_record(), std::nullopt);
  store_->set_current_id(13);
  EXPECT_EQ(store_->current_record(), records_[3]);
  // An id without a stored record is accepted as the current id; the lookup then finds nothing.
  store_->set_current_id(404);
  EXPECT_EQ(store_->current_record(), std::nullopt);
  store_->clear_current_id();
  EXPECT_EQ(store_->current_id(), TimingStoreService::kNoRecord);
}

// A plain TEST, because the fixture would fill the store first.
TEST(TimingStoreServiceEmptyTest, AnEmptyStoreHasNoNewestRecord) {
  test::BackendDatabase db(StoreBackend::kSqlite);
  auto pool = db.open();
  TimingStoreService store(*pool);
  EXPECT_EQ(store.newest(), std::nullopt);
  EXPECT_EQ(store.count(), 0);
}

// Runs each TEST_P once per listed backend; one that is unavailable is reported as skipped, with
// its reason.
INSTANTIATE_TEST_SUITE_P(Backends, TimingStoreServiceTest, testing::ValuesIn(test::kStoreBackends),
                         test::store_backend_name);

}  // namespace
}  // namespace pacenet::cloud
