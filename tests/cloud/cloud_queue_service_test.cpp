/*
 * Runs the cloud queue's storage through one set of tests on every store backend, SQLite and
 * PostgreSQL among them. Rows enter through save, which assigns rising ids, are read back by id,
 * by page or as the latest of a kind, and leave the waiting statuses through set_status or
 * mark_sent. NEW, RETRY_1 and RETRY_2 are waiting; SENT and FAILED rows are not picked up again.
 * Where the service itself would not produce a state, such as a refused update or a malformed row,
 * the tests create it with direct SQL.
 */
#include "cloud/cloud_queue_service.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include "support/store_backend.h"

namespace pacenet::cloud {
namespace {

using namespace Poco::Data::Keywords;
using app::CloudQueueEntity;
using app::CloudQueueKind;
using app::CloudQueueStatus;
using test::StoreBackend;

// A fixed time lets the stamps be compared exactly; tests add a few milliseconds to tell a later
// write from an earlier one.
constexpr std::int64_t kNow = 1'700'000'000'000;

class CloudQueueServiceTest : public testing::TestWithParam<StoreBackend> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<test::BackendDatabase>(GetParam());
    // The skip returns from SetUp at once, leaving the pool and the queue null. GoogleTest then
    // does not run the test body, so nothing touches them.
    if (!db_->available()) GTEST_SKIP() << db_->skip_reason();
    pool_ = db_->open();
    queue_ = std::make_unique<CloudQueueService>(*pool_);
  }

  std::vector<std::int64_t> ids_of(const std::vector<CloudQueueRead>& page) {
    std::vector<std::int64_t> ids;
    for (const auto& row : page) ids.push_back(row.id);
    return ids;
  }

  // Runs SQL past the queue service, for triggers and for rows that save would not write.
  void execute(const std::string& sql) {
    app::PooledConnection connection = pool_->borrow();
    connection.session() << sql, now;
  }

  // The queue is built on the pool, so it is declared after it and destroyed before it.
  std::unique_ptr<test::BackendDatabase> db_;
  std::shared_ptr<app::DataSource> pool_;
  std::unique_ptr<CloudQueueService> queue_;
};

TEST_P(CloudQueueServiceTest, EveryKindSavesAndReadsBackAsItWas) {
  app::StoredRecord item;
  item.record_id = 8;
  item.kind = app::StoredRecordKind::kDetailRecord;
  item.parent_id = 1;
  item.first_key = std::nullopt;
  // This key does not fit into 32 bits and first_key is absent, so the round trip shows both a
  // narrowed column and a null read back as zero.
  item.second_key = 4'000'000'000'000LL;
  item.created_utc_ms = kNow - 5;
  // One row of every kind, with the largest and the smallest 32-bit int as numbers. The smallest
  // is written as a subtraction because 2,147,483,648 does not fit an int, so negating that
  // literal would give a wider type.
  std::vector<CloudQueueEntity> rows{
      CloudQueueEntity::record(item, 8, kNow),
      CloudQueueEntity::first_key(item, "8", kNow),
      CloudQueueEntity::counted("8", 2'147'483'647, kNow),
      CloudQueueEntity::full("8", -2'147'483'647 - 1, kNow),
      CloudQueueEntity::snapshot(kNow),
  };
  std::get<app::SnapshotQueueFields>(rows.back().fields).payload = R"({"text01":"Zürich"})";
  std::int64_t previous = 0;
  for (CloudQueueEntity& row : rows) {
    SCOPED_TRACE(timing::enum_name(row.kind()));
    const CloudQueueEntity saved = queue_->save(row);
    EXPECT_GT(saved.id, previous);  // ids rise in the order of saving
    previous = saved.id;
    // The id is the one thing save adds. Once it is copied over, the whole row can be compared,
    // both with what save returned and with what is read from the database.
    row.id = saved.id;
    EXPECT_EQ(saved, row);
    EXPECT_EQ(queue_->find(saved.id), row);
  }
}

TEST_P(CloudQueueServiceTest, PagesHoldTheAskedStatusesInAscendingId) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 7; ++i)
    ids.push_back(queue_->save(CloudQueueEntity::counted("1", i, kNow)).id);
  // 0 NEW, 1 SENT, 2 RETRY_1, 3 NEW, 4 FAILED, 5 RETRY_2, 6 NEW
  queue_->set_status(ids[1], CloudQueueStatus::kSent, kNow, std::nullopt, false);
  queue_->set_status(ids[2], CloudQueueStatus::kFirstRetry, kNow, "x", true);
  queue_->set_status(ids[4], CloudQueueStatus::kFailed, kNow, "bad", false);
  queue_->set_status(ids[5], CloudQueueStatus::kSecondRetry, kNow, "y", true);
  const std::set<CloudQueueStatus> waiting{CloudQueueStatus::kNew, CloudQueueStatus::kFirstRetry,
                                           CloudQueueStatus::kSecondRetry};

  // The pair is page index and page size. The waiting rows are 0, 2, 3, 5 and 6, so page 0 holds
  // 0, 2 and 3, page 1 holds 5 and 6, and page 2 is empty.
  EXPECT_EQ(ids_of(queue_->find_page(waiting, {0, 3})),
            (std::vector<std::int64_t>{ids[0], ids[2], ids[3]}));
  EXPECT_EQ(ids_of(queue_->find_page(waiting, {1, 3})),
            (std::vector<std::int64_t>{ids[5], ids[6]}));
  EXPECT_TRUE(queue_->find_page(waiting, {2, 3}).empty());
  EXPECT_EQ(ids_of(queue_->find_page({CloudQueueStatus::kFailed}, {0, 10})),
            (std::vector<std::int64_t>{ids[4]}));
  EXPECT_EQ(queue_->count(waiting), 5);
  EXPECT_EQ(queue_->count({CloudQueueStatus::kSent, CloudQueueStatus::kFailed}), 2);
}

TEST_P(CloudQueueServiceTest, OnlyAWaitingRowChangesStatusAndAttemptsCount) {
  const std::int64_t id = queue_->save(CloudQueueEntity::full("3", 1, kNow)).id;
  // The last argument says whether the change counts as an attempt. Two counted retries give
  // attempts 2, and the failure text of the second replaces that of the first.
  EXPECT_TRUE(queue_->set_status(id, CloudQueueStatus::kFirstRetry, kNow + 1, "timeout", true));
  EXPECT_TRUE(queue_->set_status(id, CloudQueueStatus::kSecondRetry, kNow + 2, "reset", true));
  CloudQueueEntity row = queue_->find(id).value();
  EXPECT_EQ(row.status, CloudQueueStatus::kSecondRetry);
  EXPECT_EQ(row.attempts, 2);
  EXPECT_EQ(row.failure, "reset");
  EXPECT_EQ(row.updated_utc_ms, kNow + 2);
  EXPECT_EQ(row.created_utc_ms, kNow);

  // Passing no failure clears the old text, so a sent row does not keep the reason of an earlier
  // retry.
  EXPECT_TRUE(queue_->set_status(id, CloudQueueStatus::kSent, kNow + 3, std::nullopt, false));
  row = queue_->find(id).value();
  EXPECT_EQ(row.status, CloudQueueStatus::kSent);
  EXPECT_EQ(row.failure, std::nullopt);
  // A sent row stays sent.
  EXPECT_FALSE(queue_->set_status(id, CloudQueueStatus::kFirstRetry, kNow + 4, "late", true));
  EXPECT_EQ(queue_->find(id).value().status, CloudQueueStatus::kSent);
}

TEST_P(CloudQueueServiceTest, APageIsMarkedSentWholeOrNotAtAll) {
  std::vector<std::int64_t> ids;
  // The refused row is third, so two rows come before it that could wrongly stay marked.
  for (const char* reference : {"1", "2", "poison", "4"}) {
    ids.push_back(queue_->save(CloudQueueEntity::counted(reference, 1, kNow)).id);
  }
  const std::int64_t failed = queue_->save(CloudQueueEntity::counted("5", 1, kNow)).id;
  ASSERT_TRUE(queue_->set_status(failed, CloudQueueStatus::kFailed, kNow, "bad", false));
  // The database refuses one row of the page: the rows marked before it must not stay marked.
  if (GetParam() == StoreBackend::kSqlite) {
    // In SQLite, ABORT undoes the failing statement but keeps earlier ones of the same
    // transaction. Rows marked by earlier statements therefore go back to NEW only if the service
    // rolls the transaction back.
    execute(
        "CREATE TRIGGER refuse_poison BEFORE UPDATE ON cloud_queue "
        "WHEN NEW.reference = 'poison' AND NEW.status = 'SENT' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    // PostgreSQL triggers call a function, so it has to exist before the trigger that names it.
    execute(
        "CREATE FUNCTION refuse_poison() RETURNS trigger AS $$ BEGIN "
        "IF NEW.reference = 'poison' AND NEW.status = 'SENT' THEN RAISE EXCEPTION 'refused'; "
        "END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    execute(
        "CREATE TRIGGER refuse_poison BEFORE UPDATE ON cloud_queue FOR EACH ROW "
        "EXECUTE FUNCTION refuse_poison()");
  }
  EXPECT_ANY_THROW(queue_->mark_sent(ids, kNow + 1));
  for (std::int64_t id : ids) EXPECT_EQ(queue_->find(id)->status, CloudQueueStatus::kNew) << id;

  // PostgreSQL needs the table name to drop a trigger, while SQLite takes the trigger name alone.
  execute("DROP TRIGGER refuse_poison" +
          std::string(GetParam() == StoreBackend::kSqlite ? "" : " ON cloud_queue"));
  // With one row in RETRY_1 and a failure text, the next call also shows that retry rows are
  // marked and their text is cleared.
  ASSERT_TRUE(queue_->set_status(ids[1], CloudQueueStatus::kFirstRetry, kNow, "reset", true));
  // A FAILED row is not a waiting row: it stays as it is and is not counted.
  std::vector<std::int64_t> page = ids;
  page.push_back(failed);
  // Five ids go in and four are counted. The result is the number of rows that changed, not the
  // number asked for.
  EXPECT_EQ(queue_->mark_sent(page, kNow + 2), 4);
  for (std::int64_t id : ids) {
    const CloudQueueEntity row = queue_->find(id).value();
    EXPECT_EQ(row.status, CloudQueueStatus::kSent) << id;
    EXPECT_EQ(row.updated_utc_ms, kNow + 2) << id;
    EXPECT_EQ(row.failure, std::nullopt) << id;
  }
  EXPECT_EQ(queue_->find(failed)->status, CloudQueueStatus::kFailed);
  EXPECT_EQ(queue_->mark_sent(ids, kNow + 3), 0);  // sent already
  EXPECT_EQ(queue_->mark_sent({}, kNow + 3), 0);
}

TEST_P(CloudQueueServiceTest, RowsThatCannotBeMappedComeBackWithTheReason) {
  const std::int64_t good = queue_->save(CloudQueueEntity::counted("1", 1, kNow)).id;
  // The kind is unknown to the program, as if another release had written the row.
  execute(
      "INSERT INTO cloud_queue (kind, status, created_ms, reference, updated_ms) "
      "VALUES ('TELEGRAM', 'NEW', 1, '2', 1)");
  execute(
      "INSERT INTO cloud_queue (kind, status, created_ms, reference, updated_ms) "
      "VALUES ('COUNTED', 'RETRY_1', 1, '3', 7)");  // no count
  const auto page =
      queue_->find_page({CloudQueueStatus::kNew, CloudQueueStatus::kFirstRetry}, {0, 10});
  // Bad rows are neither dropped nor allowed to fail the whole page: each comes back in its place
  // by id, without an entity but with a defect text.
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].id, good);
  EXPECT_TRUE(page[0].entity.has_value());
  EXPECT_FALSE(page[1].entity.has_value());
  EXPECT_NE(page[1].defect.find("TELEGRAM"), std::string::npos) << page[1].defect;
  EXPECT_FALSE(page[2].entity.has_value());
  // Id, status and update time are available even without an entity, so a caller can still act on
  // the row.
  EXPECT_EQ(page[2].status, CloudQueueStatus::kFirstRetry);
  EXPECT_EQ(page[2].updated_utc_ms, 7);
  EXPECT_NE(page[2].defect.find("number_a"), std::string::npos) << page[2].defect;
}

TEST_P(CloudQueueServiceTest, TheLatestEntryOfAKindForARecordIsFound) {
  queue_->save(CloudQueueEntity::counted("5", 1, kNow));
  const auto newer = queue_->save(CloudQueueEntity::counted("5", 2, kNow));
  queue_->save(CloudQueueEntity::full("5", 3, kNow));
  queue_->save(CloudQueueEntity::counted("6", 4, kNow));
  // The later rows with the same reference but another kind, or the same kind but another
  // reference, must not win: both have to match before the newest is chosen.
  EXPECT_EQ(queue_->find_latest(CloudQueueKind::kCounted, "5"), newer);
  EXPECT_EQ(queue_->find_latest(CloudQueueKind::kRecord, "5"), std::nullopt);
  EXPECT_EQ(queue_->find_latest(CloudQueueKind::kCounted, "7"), std::nullopt);
}

// Each test runs once per backend, and the backend's name becomes part of the test name, so a
// failure shows which database it concerns.
INSTANTIATE_TEST_SUITE_P(Backends, CloudQueueServiceTest, testing::ValuesIn(test::kStoreBackends),
                         test::store_backend_name);

}  // namespace
}  // namespace pacenet::cloud
