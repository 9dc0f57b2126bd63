// LinkDataStore on a real SQLite database: what it saves and queues, that the records of a burst
// share one commit, and that a frame whose data the database refuses (another connection holds
// the write lock) is not acknowledged, with nothing kept waiting in memory.

#include "cloud/link_data_store.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/captured_log.h"
#include "support/sqlite_write_lock.h"
#include "timing/link/link_entry_reply_event.h"
#include "timing/link/link_record_reply_event.h"
#include "timing/link/link_second_key_reply_event.h"
#include "timing/link/link_summary_reply_event.h"
#include "upload_test_bed.h"

namespace pacenet::cloud {
namespace {

using namespace Poco::Data::Keywords;
using app::CloudQueueKind;
using app::StoredRecordKind;

using WriteLock = test::SqliteWriteLock;

// The number ends up in the stored body as value01, which is how kept_numbers() recognises a
// record later. It also shifts the creation time, so number 3 gives 1'700'000'000'003.
timing::LinkDataItem stamped_item(std::int64_t source, std::int64_t number, bool upload = true) {
  timing::StampedRecord record;
  record.created_at = 1'700'000'000'000 + number;
  record.value01 = number;
  record.row_key = source;
  return {record, source, std::nullopt, upload};
}

// The outcome a frame's acknowledgement came to, as its sequencer would see it.
class AckProbe {
 public:
  // The callback captures this, so a probe has to outlive the acks it made. It takes the mutex
  // because an ack may settle on another thread than the one waiting in await().
  std::shared_ptr<timing::DurableAck> make() {
    auto ack = std::make_shared<timing::DurableAck>([this](std::optional<std::string> failure) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(failure ? "failed: " + *failure : std::string("stored"));
      changed_.notify_all();
    });
    return ack;
  }
  // Waits until `count` acks settled; their outcomes in settling order.
  std::vector<std::string> await(std::size_t count) {
    // On a timeout this returns whatever has settled so far instead of failing, so callers must
    // check the size or compare the whole vector. A count of 0 is met at once and gives a snapshot
    // without waiting.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kUploadDeadline, [&] { return outcomes_.size() >= count; });
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> outcomes_;
};

// keep() as the coordinator calls it: with the frame's ack, which its handler then lets go.
void keep_acked(LinkDataStore& store, AckProbe& probe, timing::LinkDataItem item,
                std::function<void()> on_lost = nullptr) {
  // The ack is copied before the item is moved into keep(), as handled() still has to be called on
  // it afterwards. handled() alone doesn't report "stored": the burst test sees no outcome after
  // two of these calls while their commit is outstanding.
  item.ack = probe.make();
  item.on_lost = std::move(on_lost);
  auto ack = item.ack;
  store.keep(std::move(item));
  ack->handled();
}

class LinkDataStoreTest : public ::testing::Test {
 protected:
  // The store is built here from settings_, so a test changes its limits before calling open().
  // The busy timeout is how long SQLite waits for a lock held by another connection before it
  // gives up; it is set before the rig opens the database.
  void open(std::chrono::milliseconds busy_timeout = 5'000ms) {
    rig_.db().config().busy_timeout = busy_timeout;
    rig_.open(channel_, connectivity_);
    rig_.make_worker();  // not started: the rows stay in the queue to be looked at
    store_ = std::make_unique<LinkDataStore>(rig_.store(), rig_.worker(), settings_, rig_.clock());
  }

  // The stored records that keep() made, in id order, with the number of their body.
  std::vector<std::int64_t> kept_numbers() {
    // Goes through the queue, not the record table, so a record kept with upload false doesn't
    // show up here. Each queue row's reference is the record id as text; a missing record makes
    // value() throw, which fails the test instead of hiding the gap.
    std::vector<std::int64_t> numbers;
    for (const auto& row : rig_.queue().find_page({app::CloudQueueStatus::kNew}, {0, 1'000})) {
      const auto record = rig_.store().find(std::stoll(row.entity.value().reference));
      numbers.push_back(nlohmann::json::parse(record.value().body).at("value01"));
    }
    return numbers;
  }

  UploadRig rig_;
  RecordingChannel channel_;
  SwitchConnectivity connectivity_;
  LinkDataStoreSettings settings_{.max_pending = 3, .batch_window = 0us};
  // Declared last so that it is destroyed first, while the rig whose store, worker and clock it
  // was given still exists.
  std::unique_ptr<LinkDataStore> store_;
};

TEST_F(LinkDataStoreTest, KeptRecordsAreStoredUnderTheirOwnIdsAndQueuedWhenAsked) {
  open();
  store_->keep(stamped_item(40, 1));
  store_->keep(stamped_item(40, 2));  // the same device record again: a row of its own
  timing::LinkDataRecord data;
  data.value01 = std::int64_t{41};
  // Upload is false here, so this record counts among the three stored but not among the two
  // queued.
  store_->keep({data, 41, std::int64_t{400}, false});
  // keep() can return before its record is committed, so the flush must come before anything is
  // read back.
  ASSERT_TRUE(store_->flush(kUploadDeadline));

  const auto rows = rig_.queue().find_page({app::CloudQueueStatus::kNew}, {0, 10});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entity->kind(), CloudQueueKind::kRecord);
  EXPECT_EQ(kept_numbers(), (std::vector<std::int64_t>{1, 2}));
  const auto first = rig_.store().find(std::stoll(rows[0].entity->reference)).value();
  EXPECT_EQ(first.kind, StoredRecordKind::kStampedRecord);
  EXPECT_EQ(first.first_key, 40);
  // Both stamped records came from source 40, so that number can't be their row id. They get ids
  // from kDerivedIdBase upwards, and 40 is kept as first_key.
  EXPECT_GE(first.record_id, LinkDataStore::kDerivedIdBase);
  EXPECT_EQ(rig_.store().count(), 3);
  EXPECT_EQ(store_->owner_of(first.record_id), std::nullopt);
  EXPECT_FALSE(store_->is_stored(40)) << "the device's id is not taken by a derived record";
}

TEST_F(LinkDataStoreTest, ReplyRowsAreStoredByTheirReplyClassAndAnswerTheLookups) {
  open();
  // An absent optional leaves its key out of the row altogether, which is how the cases below
  // differ. An entry count of 3 is carried both as the number 3 and the text "3".
  const auto row = [](std::int64_t request, std::optional<std::int64_t> record_id,
                      std::optional<std::int64_t> parent, std::optional<std::int32_t> entries) {
    timing::ResultRow r;
    r.request_id = request;
    if (record_id) r.values["recordId"] = timing::LongValue{*record_id};
    if (parent) r.values["parentId"] = timing::LongValue{*parent};
    if (entries) r.values["entryCount"] = timing::IntTextValue{*entries, std::to_string(*entries)};
    r.values["text01"] = timing::TextValue{"lane"};
    return r;
  };
  auto first = std::make_shared<timing::QueryResult>();
  first->request_id = 500;
  // Without a recordId the row is stored under its request id, so 500 serves as both record id and
  // first key, with 90 as its owner.
  first->rows = {row(500, std::nullopt, 90, 3)};
  auto second = std::make_shared<timing::QueryResult>();
  second->request_id = 600;
  // Here recordId wins: the row is stored as 601, and the request id 600 remains only as its
  // second key.
  second->rows = {row(600, 601, 500, std::nullopt)};
  auto summary = std::make_shared<timing::QueryResult>();
  // The request id is -1 for both rows, so only the one that brings its own recordId, 700, can be
  // stored.
  summary->rows = {row(-1, 700, std::nullopt, std::nullopt), row(-1, std::nullopt, 1, 1)};

  // No flush follows these calls: the lookups below rely on the rows being stored once
  // on_link_data() returns.
  store_->on_link_data(timing::LinkRecordReplyEvent{{first, nullptr}});
  store_->on_link_data(timing::LinkSecondKeyReplyEvent{{second, nullptr}});
  store_->on_link_data(timing::LinkSummaryReplyEvent{{summary, nullptr}});

  const auto by_first = rig_.store().first_by_first_key(500).value();
  EXPECT_EQ(by_first.record_id, 500);
  EXPECT_EQ(by_first.kind, StoredRecordKind::kTimingRecord);
  EXPECT_EQ(nlohmann::json::parse(by_first.body).at("text01"), "lane");
  const auto by_second = rig_.store().first_by_second_key(600).value();
  EXPECT_EQ(by_second.record_id, 601);
  EXPECT_EQ(store_->owner_of(601), 500);
  EXPECT_EQ(store_->owner_of(500), 90);
  EXPECT_EQ(store_->entry_count_of(500), 3);
  EXPECT_TRUE(store_->is_stored(700));
  EXPECT_EQ(rig_.store().count(), 3) << "the summary row without a record id is not kept";
  EXPECT_EQ(rig_.waiting(), 0) << "record replies are saved, not queued";
  rig_.store().set_current_id(601);
  EXPECT_EQ(store_->current_record_id(), 601);

  // Entry replies: each row an entry of the record asked for, kept and queued.
  auto entries = std::make_shared<timing::QueryResult>();
  entries->request_id = 500;
  // The two rows are identical on purpose. Neither may overwrite the other or the record 500 they
  // belong to, so the count goes from 3 to 5.
  entries->rows = {row(500, std::nullopt, std::nullopt, std::nullopt),
                   row(500, std::nullopt, std::nullopt, std::nullopt)};
  store_->on_link_data(timing::LinkEntryReplyEvent{{entries, nullptr}});
  const auto queued = rig_.queue().find_page({app::CloudQueueStatus::kNew}, {0, 10});
  ASSERT_EQ(queued.size(), 2u);
  for (const auto& entry_row : queued) {
    const auto entry = rig_.store().find(std::stoll(entry_row.entity->reference)).value();
    EXPECT_EQ(entry.kind, StoredRecordKind::kDetailEntry);
    EXPECT_EQ(entry.parent_id, 500);
    EXPECT_EQ(nlohmann::json::parse(entry.body).at("rowKey"), 500);
  }
  EXPECT_EQ(rig_.store().count(), 5);
  EXPECT_EQ(rig_.store().find(500).value().kind, StoredRecordKind::kTimingRecord)
      << "the record itself is left as it was";

  // A reply about a stored record replaces its body and keeps what the reply does not carry; one
  // whose id holds a record of another kind leaves that record alone.
  app::StoredRecord known;
  // Saved straight into the record store, so that the replies below meet rows that already exist.
  known.record_id = 900;
  known.kind = StoredRecordKind::kCompactTimingRecord;
  known.parent_id = 10;
  known.second_key = 88;
  rig_.store().save(known);
  app::StoredRecord other = known;
  other.record_id = 901;
  other.kind = StoredRecordKind::kKeyedRecordA;
  rig_.store().save(other);
  auto about_known = std::make_shared<timing::QueryResult>();
  // The row has neither recordId nor parentId, so request id 900 picks the record. The parent 10
  // and second key 88 must therefore come from the stored row, while the body takes the reply's
  // text.
  about_known->rows = {row(900, std::nullopt, std::nullopt, std::nullopt)};
  store_->on_link_data(timing::LinkSecondKeyReplyEvent{{about_known, nullptr}});
  auto about_other = std::make_shared<timing::QueryResult>();
  about_other->rows = {row(901, std::nullopt, std::nullopt, std::nullopt)};
  store_->on_link_data(timing::LinkRecordReplyEvent{{about_other, nullptr}});
  const auto merged = rig_.store().find(900).value();
  EXPECT_EQ(merged.parent_id, 10);
  EXPECT_EQ(merged.second_key, 88);
  EXPECT_EQ(nlohmann::json::parse(merged.body).at("text01"), "lane");
  // Compares the whole record, so a change to the body or any key would show as well as one to the
  // kind.
  EXPECT_EQ(rig_.store().find(901).value(), other);
}

TEST_F(LinkDataStoreTest, ABurstSharesOneCommitAndItsAcksSettleOnlyAfterIt) {
  settings_.max_batch = 3;
  settings_.batch_window = std::chrono::hours(1);  // the batch goes when it is full
  open();
  AckProbe probe;
  keep_acked(*store_, probe, stamped_item(1, 1));
  // Not meant for upload, yet it takes a place in the batch: three records fill it and are stored,
  // while only 1 and 3 are queued.
  keep_acked(*store_, probe, stamped_item(2, 2, false));
  EXPECT_EQ(probe.await(0).size(), 0u) << "nothing is acknowledged before its commit";
  EXPECT_EQ(rig_.store().count(), 0);
  // The third record reaches max_batch and sets off the commit; with a window of an hour, nothing
  // else would do so within the test's deadline.
  keep_acked(*store_, probe, stamped_item(3, 3));
  EXPECT_EQ(probe.await(3), (std::vector<std::string>(3, "stored")));
  EXPECT_EQ(store_->commits(), 1u);
  EXPECT_EQ(kept_numbers(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(rig_.store().count(), 3);
}

TEST_F(LinkDataStoreTest, ARefusedCommitAcknowledgesNothingKeepsNothingWaitingAndRecovers) {
  // A short busy timeout makes SQLite report the held lock after about 50 ms, so the refusals
  // arrive well before the default five seconds.
  open(50ms);
  test::CapturedLog log("cloud.link.data");
  AckProbe probe;
  // Atomic because on_lost may run on a thread other than the test's.
  std::atomic<int> lost{0};
  {
    // The lock lasts until the end of this block, so the checks and new records after it meet a
    // database that accepts writes again.
    WriteLock lock(*rig_.db().config().sqlite_file());
    // More than max_pending: with the database refusing, a caller is never parked for room.
    for (int i = 1; i <= 6; ++i) keep_acked(*store_, probe, stamped_item(i, i), [&] { ++lost; });
    const auto outcomes = probe.await(6);
    ASSERT_EQ(outcomes.size(), 6u);
    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.starts_with("failed")) << outcome;
    // await() covers the acks only, so the flush comes before the lost count, the backlog and the
    // failing flag are read.
    ASSERT_TRUE(store_->flush(kUploadDeadline));
    EXPECT_EQ(lost.load(), 6) << "every lost write is taken back";
    EXPECT_EQ(store_->pending(), 0u) << "nothing waits in memory for the database";
    EXPECT_TRUE(store_->failing());
    EXPECT_FALSE(log.texts(Poco::Message::PRIO_ERROR, "not acknowledged").empty());
  }
  EXPECT_EQ(rig_.store().count(), 0);

  // The device sends them again; now they go in.
  AckProbe again;
  // The same sources and numbers as before: had anything survived the refused attempt,
  // kept_numbers() would show more than 1, 2 and 3. The successful commit is also what clears
  // failing().
  for (int i = 1; i <= 3; ++i) keep_acked(*store_, again, stamped_item(i, i));
  EXPECT_EQ(again.await(3), (std::vector<std::string>(3, "stored")));
  EXPECT_FALSE(store_->failing());
  EXPECT_EQ(kept_numbers(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(LinkDataStoreTest, AStopWritesWhatWaitsAndRefusesWhatComesAfter) {
  // Two records reach neither the batch size of 100 nor the hour's window, so only stop() can
  // bring about their commit.
  settings_.batch_window = std::chrono::hours(1);
  settings_.max_batch = 100;
  settings_.max_pending = 100;
  open();
  AckProbe probe;
  keep_acked(*store_, probe, stamped_item(8, 8));
  keep_acked(*store_, probe, stamped_item(9, 9));
  store_->stop();
  EXPECT_EQ(probe.await(2), (std::vector<std::string>(2, "stored")));
  EXPECT_EQ(kept_numbers(), (std::vector<std::int64_t>{8, 9}));

  AckProbe late;
  // A record offered after the stop still gets its ack settled, as a failure, so its sender isn't
  // left without an answer, and the stored count stays at 2.
  keep_acked(*store_, late, stamped_item(10, 10));
  const auto outcome = late.await(1);
  ASSERT_EQ(outcome.size(), 1u);
  EXPECT_TRUE(outcome[0].starts_with("failed")) << outcome[0];
  EXPECT_EQ(rig_.store().count(), 2);
}

}  // namespace
}  // namespace pacenet::cloud
