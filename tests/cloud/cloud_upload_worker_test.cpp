/*
 * Runs the upload worker against a real queue store, with a recording channel, a connectivity
 * switch and a manual clock in place of the network and real time. Rows enter through the worker's
 * enqueue calls or straight into the queue; the worker passes them in pages to the sender and the
 * channel, and the outcome shows in row status, the status snapshot and the log. The worker runs
 * on its own thread, so a test waits for a sent count, an attempt or a status before checking, and
 * lets the thread reach its wait on the clock before moving time.
 */
#include "cloud/cloud_upload_worker.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <future>

#include "support/captured_log.h"
#include "timing/model/timing_record.h"
#include "upload_test_bed.h"

namespace pacenet::cloud {
namespace {

using namespace Poco::Data::Keywords;
using app::CloudQueueEntity;
using app::CloudQueueKind;
using app::CloudQueueStatus;
using nlohmann::json;
using test::CapturedLog;

// SetUp makes no worker: a test calls make_worker itself, after it has changed the settings or the
// channel as it needs.
class CloudUploadWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    rig_.open(channel_, connectivity_);
    // An absent setting means that a login is required, and then rows would stay in the queue of a
    // test that saves no credential.
    rig_.settings().set_bool(CloudUploadWorker::kLoginRequiredKey, false);
  }

  runtime::ManualClock& clock() { return rig_.clock(); }
  // True once a thread is blocked on the clock. For a running worker this means that its pass is
  // over and it sits in its idle wait or its back-off. Time moved before that would be lost on it,
  // as the wait would start from the later time.
  bool await_waiting() { return clock().await_waiters(1, kUploadDeadline); }

  RecordingChannel channel_;
  SwitchConnectivity connectivity_;
  UploadRig rig_;  // after what it uses, so that its worker stops first
};

TEST_F(CloudUploadWorkerTest, DrainsEveryKindOldestFirstAndMarksEachSent) {
  CloudUploadWorker& worker = rig_.make_worker();
  const auto first = rig_.stored(11);
  const auto second = rig_.stored(12, app::StoredRecordKind::kCompactTimingRecord);
  timing::TimingRecord live;
  live.text01 = "Leader";
  live.row_key = 5;
  // A braced list is evaluated left to right, so the five calls get their queue ids in this order.
  // The comparisons with expected_ids and with types below depend on it.
  const std::vector<CloudQueueEntity> queued{
      worker.enqueue_record(first),  worker.enqueue_by_first_key(second),
      worker.enqueue_counted(11, 3), worker.enqueue_full(12, 7),
      worker.enqueue_snapshot(live),
  };
  // Started after the rows are queued, so the order of sending comes from the queue and not from
  // the timing of the wake-ups.
  worker.start();
  ASSERT_TRUE(rig_.await_sent(5));

  const auto texts = channel_.texts();
  ASSERT_EQ(texts.size(), 5u);
  std::vector<std::int64_t> expected_ids;
  for (const auto& row : queued) expected_ids.push_back(row.id);
  EXPECT_EQ(queue_ids(texts), expected_ids);
  const std::vector<std::string> types{"record", "firstKey", "counted", "full", "snapshot"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const json transfer = json::parse(texts[i]);
    EXPECT_EQ(transfer.at("type"), types[i]);
    EXPECT_EQ(transfer.at("reference"), queued[i].reference);
    EXPECT_EQ(transfer.at("queuedAt"), queued[i].created_utc_ms);
    EXPECT_EQ(rig_.status_of(queued[i].id), CloudQueueStatus::kSent);
  }
  EXPECT_EQ(json::parse(texts[0])["data"]["record"], json({{"rowKey", 11}}));
  EXPECT_EQ(json::parse(texts[0])["data"]["recordKind"], "TimingRecord");
  EXPECT_EQ(json::parse(texts[2])["data"]["count"], 3);
  EXPECT_EQ(json::parse(texts[3])["data"]["value"], 7);
  EXPECT_EQ(json::parse(texts[4])["data"]["record"]["text01"], "Leader");
  EXPECT_EQ(rig_.waiting(), 0);

  const CloudUploadSnapshot status = rig_.status().snapshot();
  EXPECT_EQ(status.sent_count, 5u);
  EXPECT_EQ(status.last_sent_reference, queued[4].reference);
  // Exact equality holds because nothing in this test moves the clock.
  EXPECT_EQ(status.last_sent_utc_ms, clock().now_utc_ms());
  EXPECT_EQ(status.state, UploadWorkerState::kRunning);

  // Record 11 has two rows, one of kind record and one counted, so the look-up needs the kind as
  // well as the record id to find queued[2].
  const auto entry = worker.find_entry(CloudQueueKind::kCounted, 11);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->id, queued[2].id);
  EXPECT_EQ(entry->status, CloudQueueStatus::kSent);
}

TEST_F(CloudUploadWorkerTest, APageBecomesSentOnlyOnceTheChannelConfirmedIt) {
  CapturedLog log("cloud.upload");
  CloudUploadWorker& worker = rig_.make_worker();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(worker.enqueue_snapshot(timing::TimingRecord{}).id);
  // The texts still go out; it is the confirmation after them that fails. This separates handed
  // over from confirmed.
  channel_.fail_confirm(true);
  worker.start();
  ASSERT_TRUE(
      rig_.status().await([](const auto& s) { return s.failed_passes >= 1; }, kUploadDeadline));
  // All three went out, one confirmation was asked for the page, and it failed: none is SENT.
  EXPECT_EQ(queue_ids(channel_.texts()), ids);
  EXPECT_EQ(channel_.confirms(), 1);
  for (std::int64_t id : ids) EXPECT_NE(rig_.status_of(id), CloudQueueStatus::kSent) << id;
  EXPECT_EQ(rig_.status().snapshot().sent_count, 0u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "3 records waiting to be uploaded").size(),
            1u);

  channel_.fail_confirm(false);
  // The loop moves at most 4 × 25 s = 100 s and ends early once a row counts as sent. The pause
  // after one failed pass is 1 s, so the first step already ends it.
  for (int step = 0; step < 4 && rig_.status().snapshot().sent_count == 0; ++step) {
    ASSERT_TRUE(await_waiting());
    clock().advance(25'000ms);  // the pause, then the head row's retry age
  }
  ASSERT_TRUE(rig_.await_sent(3));
  // Sent again as one page, confirmed once more.
  std::vector<std::int64_t> twice = ids;
  twice.insert(twice.end(), ids.begin(), ids.end());
  // Nothing was confirmed the first time, so the same three ids appear twice in full, in the same
  // order. Delivery is at least once: a receiver has to cope with the repeat.
  EXPECT_EQ(queue_ids(channel_.texts()), twice);
  EXPECT_EQ(channel_.confirms(), 2);
  for (std::int64_t id : ids) EXPECT_EQ(rig_.status_of(id), CloudQueueStatus::kSent) << id;
  EXPECT_EQ(rig_.status().snapshot().sent_count, 3u);
}

TEST_F(CloudUploadWorkerTest, AStartSaysOnceHowManyRecordsAreWaiting) {
  CapturedLog log("cloud.upload");
  CloudUploadWorker& worker = rig_.make_worker();
  worker.start();
  // The worker waits after it has read the empty queue, so a line about waiting records would be
  // in the log by now.
  ASSERT_TRUE(await_waiting());
  worker.stop();
  EXPECT_TRUE(log.texts(Poco::Message::PRIO_INFORMATION, "waiting to be uploaded").empty());

  // Queued while the worker is stopped, so that the second start finds a backlog of two to report.
  for (int i = 0; i < 2; ++i) worker.enqueue_snapshot(timing::TimingRecord{});
  worker.start();
  ASSERT_TRUE(rig_.await_sent(2));
  worker.enqueue_snapshot(timing::TimingRecord{});  // queued while running: no new line
  ASSERT_TRUE(rig_.await_sent(3));
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "waiting to be uploaded"),
            std::vector<std::string>{"2 records waiting to be uploaded"});
}

TEST_F(CloudUploadWorkerTest, WaitsThirtySecondsBetweenPassesUnlessWoken) {
  CloudUploadWorker& worker = rig_.make_worker();
  worker.start();
  ASSERT_TRUE(await_waiting());  // empty queue: one read, then the wait

  // Saved behind the worker's back: no wake, so it waits for the end of the 30 s.
  rig_.queue().save(CloudQueueEntity::snapshot(clock().now_utc_ms()));
  clock().advance(29'999ms);
  // Waiting again shows that the worker has seen the time 1 ms before the end and gone back to
  // sleep, so zero attempts is a result and not a race.
  ASSERT_TRUE(await_waiting());
  EXPECT_EQ(channel_.attempts(), 0);
  clock().advance(1ms);
  ASSERT_TRUE(rig_.await_sent(1));

  // An enqueue wakes it: sent without any time passing.
  ASSERT_TRUE(await_waiting());
  // The worker is known to be asleep here. Without that wait the running pass might pick the row
  // up, and the test would pass with a broken wake.
  worker.enqueue_snapshot(timing::TimingRecord{});
  ASSERT_TRUE(rig_.await_sent(2));
}

TEST_F(CloudUploadWorkerTest, WithoutALoginNothingIsSentAndTheWarningComesOncePerGap) {
  CapturedLog log("cloud.upload");
  rig_.settings().remove(CloudUploadWorker::kLoginRequiredKey);  // absent: a login is required
  CloudUploadWorker& worker = rig_.make_worker();
  worker.enqueue_snapshot(timing::TimingRecord{});
  worker.start();
  // The first pass runs at the start and each advance ends a 30 s wait, so the worker meets the
  // missing login again and again with a row waiting.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(await_waiting());
    clock().advance(30'000ms);
  }
  rig_.credentials().save({"ops", "", 0});  // a credential without a token is no login
  ASSERT_TRUE(await_waiting());
  clock().advance(30'000ms);
  ASSERT_TRUE(await_waiting());
  EXPECT_EQ(channel_.attempts(), 0);
  // One warning covers the whole gap, including the time with a credential whose token is empty,
  // since that changes nothing about being logged in.
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "login").size(), 1u);
  EXPECT_EQ(rig_.status().snapshot().notice, "not logged in: no login");

  rig_.credentials().save({"ops", "token", 0});
  // Wakes the worker so that it looks at the credential now instead of at the end of its wait.
  worker.wake();
  ASSERT_TRUE(rig_.await_sent(1));

  rig_.credentials().clear();  // logged out: the next row warns again
  worker.enqueue_snapshot(timing::TimingRecord{});
  ASSERT_TRUE(rig_.status().await(
      [](const CloudUploadSnapshot& s) { return s.notice.find("login") != std::string::npos; },
      kUploadDeadline));
  // The successful send closed the first gap, so the second one earns its own warning: 1 + 1.
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "login").size(), 2u);
  EXPECT_EQ(channel_.attempts(), 1);
}

TEST_F(CloudUploadWorkerTest, WhileTheCloudIsUnreachableRowsWaitWithoutCountingFailures) {
  CapturedLog log("cloud.upload");
  connectivity_.set(false);
  CloudUploadWorker& worker = rig_.make_worker();
  worker.enqueue_snapshot(timing::TimingRecord{});
  worker.start();
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(await_waiting());
    clock().advance(30'000ms);
  }
  ASSERT_TRUE(await_waiting());
  EXPECT_EQ(channel_.attempts(), 0);
  // An unreachable cloud is no failed pass. If it counted, the worker would build up a back-off
  // and in the end report itself halted during a plain outage.
  EXPECT_EQ(rig_.status().snapshot().failed_passes, 0);
  // Repeated passes in the same outage share one line in the log.
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "not reachable").size(), 1u);

  connectivity_.set(true);
  worker.wake();
  ASSERT_TRUE(rig_.await_sent(1));
}

TEST_F(CloudUploadWorkerTest, ARefusedRowGoesAgainOnlyOnceItIsSixtySecondsOld) {
  CloudUploadWorker& worker = rig_.make_worker();
  // Every snapshot row carries this word as its transfer type, so the channel refuses the row
  // whatever its payload is.
  channel_.refuse_containing("snapshot");
  const std::int64_t refused_at = clock().now_utc_ms();
  const auto row = worker.enqueue_snapshot(timing::TimingRecord{});
  worker.start();
  ASSERT_TRUE(
      rig_.status().await([](const auto& s) { return s.retry_count >= 1; }, kUploadDeadline));
  ASSERT_TRUE(await_waiting());  // the pass ended normally: the young retry row holds the queue
  const CloudQueueEntity retry = rig_.queue().find(row.id).value();
  EXPECT_EQ(retry.status, CloudQueueStatus::kFirstRetry);
  // The age is counted from this time stamp. The clock has not moved yet, so it equals the time of
  // queueing.
  EXPECT_EQ(retry.updated_utc_ms, refused_at);
  EXPECT_EQ(retry.attempts, 1);
  EXPECT_EQ(rig_.status().snapshot().failed_passes, 0);
  // From here the channel would take the row, so its age is the one thing that holds it back.
  channel_.refuse_containing("");

  clock().advance(30'000ms);  // the wait is over; the row is 30 s old: still held
  ASSERT_TRUE(await_waiting());
  clock().advance(29'999ms);  // 59,999 ms old
  // The worker's own wait would not end until 60,000 ms, so the wake forces a pass at 59,999 ms,
  // which must find the row too young.
  worker.wake();
  ASSERT_TRUE(await_waiting());
  // The channel also records a text it refuses: this one is the first attempt, and the count of
  // two below includes the resend.
  EXPECT_EQ(channel_.texts().size(), 1u);
  clock().advance(1ms);
  worker.wake();  // 60,000 ms old
  ASSERT_TRUE(rig_.await_sent(1));
  EXPECT_EQ(channel_.texts().size(), 2u);
  EXPECT_EQ(rig_.status_of(row.id), CloudQueueStatus::kSent);
}
TEST_F(CloudUploadWorkerTest, AFailingChannelHoldsNoRowAndTheBackOffDoublesUpToItsCap) {
  CapturedLog log("cloud.upload");
  CloudUploadWorker& worker = rig_.make_worker();
  channel_.fail(true);
  const auto row = worker.enqueue_snapshot(timing::TimingRecord{});
  worker.start();
  // Pauses after the 1st, 2nd, … failed pass in a row.
  const std::vector<runtime::Millis> backoff{1'000ms,  2'000ms,  4'000ms,  8'000ms,
                                             16'000ms, 30'000ms, 30'000ms, 30'000ms,
                                             30'000ms, 30'000ms, 30'000ms, 30'000ms};
  for (std::size_t failed = 1; failed <= backoff.size(); ++failed) {
    SCOPED_TRACE(failed);
    // The queue grows by a row per round, yet a failed pass adds one attempt, because a failure of
    // the channel ends the pass at its first row.
    ASSERT_TRUE(channel_.await_attempts(static_cast<int>(failed)));
    ASSERT_TRUE(await_waiting());
    EXPECT_EQ(rig_.status().snapshot().failed_passes, static_cast<int>(failed));
    worker.enqueue_snapshot(timing::TimingRecord{});  // an enqueue does not end the back-off
    // The enqueue may have stirred the worker, so let it settle again before time moves.
    ASSERT_TRUE(await_waiting());
    clock().advance(backoff[failed - 1] - 1ms);
    ASSERT_TRUE(await_waiting());
    // One millisecond before the end of the pause there must be no new attempt; the advance below
    // then releases exactly one.
    EXPECT_EQ(channel_.attempts(), static_cast<int>(failed));
    clock().advance(1ms);
  }
  ASSERT_TRUE(channel_.await_attempts(static_cast<int>(backoff.size()) + 1));
  // The failures were the channel's: the row is as it was queued.
  const CloudQueueEntity kept = rig_.queue().find(row.id).value();
  EXPECT_EQ(kept.status, CloudQueueStatus::kNew);
  EXPECT_EQ(kept.attempts, 0);
  EXPECT_EQ(rig_.status().snapshot().retry_count, 0u);
  // After the eleventh failed pass it says so once, and goes on trying.
  EXPECT_EQ(rig_.status().snapshot().state, UploadWorkerState::kHalted);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR, "halted after 11 failed passes").size(), 1u);
  // Halted is a state to show, not an end: the thread lives and the sender stays enabled, so
  // uploads recover without a restart.
  EXPECT_TRUE(worker.running());
  EXPECT_TRUE(rig_.sender().enabled());

  channel_.fail(false);
  ASSERT_TRUE(await_waiting());
  clock().advance(30'000ms);
  // The first row plus one for each of the twelve rounds makes 13.
  ASSERT_TRUE(rig_.await_sent(static_cast<std::uint64_t>(backoff.size()) + 1));
  EXPECT_EQ(rig_.status_of(row.id), CloudQueueStatus::kSent);
  // The state can follow the last sent row a little later, so it is awaited and not just read.
  ASSERT_TRUE(rig_.status().await(
      [](const CloudUploadSnapshot& s) {
        return s.state == UploadWorkerState::kRunning && s.failed_passes == 0;
      },
      kUploadDeadline));
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, "Uploads resumed").size(), 1u);
}

TEST_F(CloudUploadWorkerTest, TheServiceComingBackEndsTheBackOffAtOnce) {
  CloudUploadWorker& worker = rig_.make_worker();
  channel_.fail(true);
  worker.enqueue_snapshot(timing::TimingRecord{});
  worker.start();
  for (int failed = 1; failed <= 5; ++failed) {  // the back-off is 16 s now
    ASSERT_TRUE(channel_.await_attempts(failed));
    ASSERT_TRUE(await_waiting());
    // Matches the pause after each failure: 1,000 << 0 is 1 s, 1,000 << 4 is 16 s. The sixth
    // attempt fails as well, which leaves the worker in a pause of 30 s.
    clock().advance(runtime::Millis(1'000 << (failed - 1)));
  }
  ASSERT_TRUE(channel_.await_attempts(6));
  ASSERT_TRUE(await_waiting());
  channel_.fail(false);
  // Unlike an enqueue, this cuts the back-off short. The clock stands still from here, so the
  // seventh attempt can come from nothing else.
  worker.service_reachable();
  ASSERT_TRUE(rig_.await_sent(1));
  EXPECT_EQ(channel_.attempts(), 7);
}
TEST_F(CloudUploadWorkerTest, RowsThatCannotBeSentAreSetAsideAndTheRowsBehindGoOn) {
  CapturedLog log("cloud.sender");
  CloudUploadWorker& worker = rig_.make_worker();
  {
    app::PooledConnection connection = rig_.pool().borrow();
    // Written as plain SQL because the queue has no kind of this name to save through its own
    // types. Poco runs the statement at once because of the trailing now.
    connection.session() << "INSERT INTO cloud_queue (kind, status, created_ms, reference, "
                            "updated_ms) VALUES ('TELEGRAM', 'NEW', 1, '1', 1)",
        now;
  }
  // This record is not put in the store. The enqueue still succeeds, since the look-up happens
  // when the row is sent.
  app::StoredRecord missing;
  missing.record_id = 404;
  const std::int64_t not_stored = worker.enqueue_record(missing).id;
  CloudQueueEntity garbled = CloudQueueEntity::snapshot(clock().now_utc_ms());
  std::get<app::SnapshotQueueFields>(garbled.fields).payload = "{not json";
  const std::int64_t not_json = rig_.queue().save(garbled).id;
  // Valid JSON this time, but text01 is a string in a timing record, so the failure comes from the
  // type and not from the parser.
  std::get<app::SnapshotQueueFields>(garbled.fields).payload = R"({"text01": 5})";
  const std::int64_t wrong_type = rig_.queue().save(garbled).id;
  // A counted row refers to its record by number, and "x1" is not one.
  const std::int64_t bad_reference = rig_.queue().save(CloudQueueEntity::counted("x1", 1, 0)).id;
  // Queued last, so it can go out only if none of the five bad rows ahead of it blocks the queue.
  const std::int64_t good = worker.enqueue_counted(rig_.stored(1).record_id, 2).id;

  worker.start();
  ASSERT_TRUE(rig_.await_sent(1));
  EXPECT_EQ(queue_ids(channel_.texts()), std::vector<std::int64_t>{good});
  for (std::int64_t id : {not_stored, not_json, wrong_type, bad_reference}) {
    const CloudQueueEntity row = rig_.queue().find(id).value();
    EXPECT_EQ(row.status, CloudQueueStatus::kFailed) << id;
    EXPECT_TRUE(row.failure.has_value()) << id;
  }
  // The five are the unknown kind, the missing record, the broken JSON, the wrong type and the bad
  // reference.
  EXPECT_EQ(rig_.queue().count({CloudQueueStatus::kFailed}), 5);  // the unknown kind too
  EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR, "set aside").size(), 5u);
  EXPECT_EQ(rig_.status().snapshot().set_aside_count, 5u);
  EXPECT_EQ(rig_.queue().find(not_stored)->failure, "stored record 404 is missing");
}

TEST_F(CloudUploadWorkerTest, ARowTheServiceRefusesGoesFirstThenSecondRetryThenIsSetAside) {
  CapturedLog log("cloud.sender");
  // No worker is started in this test, so it switches the sender on itself; a disabled one would
  // refuse the page.
  rig_.sender().set_enabled(true);
  const auto saved = rig_.queue().save(CloudQueueEntity::snapshot(clock().now_utc_ms()));
  // The statuses that still have a send ahead of them. Once the row is FAILED, find_page with this
  // set no longer returns it.
  const std::set<CloudQueueStatus> waiting{CloudQueueStatus::kNew, CloudQueueStatus::kFirstRetry,
                                           CloudQueueStatus::kSecondRetry};
  // A failure of the channel is not the row's: nothing about it changes.
  channel_.fail(true);
  EXPECT_THROW(rig_.sender().send(rig_.queue().find_page(waiting, {0, 1})), std::runtime_error);
  channel_.fail(false);
  channel_.fail_confirm(true);
  EXPECT_THROW(rig_.sender().send(rig_.queue().find_page(waiting, {0, 1})), std::runtime_error);
  channel_.fail_confirm(false);
  // Compares the whole row, so a changed attempt count, time stamp or failure text would show up
  // too.
  EXPECT_EQ(rig_.queue().find(saved.id).value(), saved);

  channel_.refuse_containing("snapshot");
  const std::vector<CloudQueueStatus> after{
      CloudQueueStatus::kFirstRetry, CloudQueueStatus::kSecondRetry, CloudQueueStatus::kFailed};
  for (std::size_t attempt = 0; attempt < after.size(); ++attempt) {
    clock().advance(1'000ms);
    // The result is true although the row was refused: the sender has dealt with it by recording
    // the refusal. The attempts are 1 s apart, so the age of 60 s is not checked at this level but
    // left to the worker.
    EXPECT_TRUE(rig_.sender().send(rig_.queue().find_page(waiting, {0, 1})));
    const CloudQueueEntity row = rig_.queue().find(saved.id).value();
    EXPECT_EQ(row.status, after[attempt]);
    EXPECT_EQ(row.attempts, static_cast<int>(attempt) + 1);
    EXPECT_EQ(row.updated_utc_ms, clock().now_utc_ms());
    EXPECT_EQ(row.failure, "message too large (test)");
  }
  // Three refusals: the first two lead to a retry, the third sets the row aside and is counted
  // there instead.
  EXPECT_EQ(rig_.status().snapshot().retry_count, 2u);
  EXPECT_EQ(rig_.status().snapshot().set_aside_count, 1u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR, "set aside as FAILED").size(), 1u);
  EXPECT_EQ(rig_.waiting(), 0);

  channel_.refuse_containing("");
  rig_.sender().set_enabled(false);  // a disabled sender does nothing
  const auto next = rig_.queue().save(CloudQueueEntity::snapshot(clock().now_utc_ms()));
  const std::size_t texts = channel_.texts().size();
  // False tells the caller that the page was not handled, and the row must stay NEW so that a
  // later pass can take it.
  EXPECT_FALSE(rig_.sender().send(rig_.queue().find_page(waiting, {0, 1})));
  EXPECT_EQ(rig_.status_of(next.id), CloudQueueStatus::kNew);
  EXPECT_EQ(channel_.texts().size(), texts);
}

TEST_F(CloudUploadWorkerTest, AHeadRowTheServiceRefusesIsSetAsideAndTheRowsBehindItGoOn) {
  CloudUploadWorker& worker = rig_.make_worker();
  worker.enqueue_counted(rig_.stored(1).record_id, 1);
  const std::int64_t refused = worker.enqueue_full(rig_.stored(2).record_id, 99).id;
  const std::int64_t behind = worker.enqueue_counted(rig_.stored(3).record_id, 3).id;
  channel_.refuse_containing(R"("value":99)");
  worker.start();
  // The page is refused as a whole; after the back-off one row at a time finds the refused one.
  ASSERT_TRUE(
      rig_.status().await([](const auto& s) { return s.failed_passes == 1; }, kUploadDeadline));
  // Even row 1, ahead of the refused one, is not marked, because the page was confirmed or refused
  // as one unit.
  EXPECT_EQ(rig_.waiting(), 3);
  ASSERT_TRUE(await_waiting());
  // The pause after a single failed pass.
  clock().advance(1'000ms);
  ASSERT_TRUE(
      rig_.status().await([](const auto& s) { return s.retry_count >= 1; }, kUploadDeadline));
  EXPECT_EQ(rig_.status_of(1), CloudQueueStatus::kSent);
  EXPECT_EQ(rig_.status_of(refused), CloudQueueStatus::kFirstRetry);
  // The row behind must not overtake a row that waits for its retry, or the cloud would get the
  // records out of order.
  EXPECT_EQ(rig_.status_of(behind), CloudQueueStatus::kNew);
  // It holds the queue through its retry ages, then is set aside.
  for (int step = 0; step < 10 && rig_.status_of(behind) != CloudQueueStatus::kSent; ++step) {
    ASSERT_TRUE(await_waiting());
    // The first refusal is at 1 s. Steps of 30 s bring the clock to 31, 61, 91 and 121 s: the
    // second attempt is due at 61 s and the third at 121 s. Ten steps leave room to spare.
    clock().advance(30'000ms);
  }
  ASSERT_TRUE(rig_.await_sent(2));
  EXPECT_EQ(rig_.status_of(refused), CloudQueueStatus::kFailed);
  EXPECT_EQ(rig_.queue().find(refused)->attempts, 3);
  EXPECT_EQ(rig_.status_of(behind), CloudQueueStatus::kSent);
  EXPECT_EQ(rig_.waiting(), 0);
  EXPECT_EQ(rig_.status().snapshot().set_aside_count, 1u);
  // Once found, the refused row went by itself; only the first page was refused as a whole.
  EXPECT_EQ(rig_.status().snapshot().retry_count, 2u);
  // One for the refused page, two for rows 1 and 2 going singly, one each for the second and third
  // attempt of row 2, and one for the row behind it.
  EXPECT_EQ(channel_.confirms(), 1 + 2 + 1 + 1 + 1);
}
TEST_F(CloudUploadWorkerTest, StopEndsTheWaitAndThePauseAtOnceAndTheWorkerStartsAgain) {
  CloudUploadWorker& worker = rig_.make_worker();
  worker.start();
  ASSERT_TRUE(await_waiting());
  worker.stop();  // no time passes: the 30 s wait ends on the stop
  EXPECT_FALSE(worker.running());
  // The sender is switched off together with the worker, so nothing goes out after the stop.
  EXPECT_FALSE(rig_.sender().enabled());
  EXPECT_EQ(rig_.status().snapshot().state, UploadWorkerState::kStopped);

  channel_.fail(true);
  worker.enqueue_snapshot(timing::TimingRecord{});
  // The second start also proves that a stopped worker can run again; this time it ends up in a
  // back-off instead of the idle wait.
  worker.start();
  ASSERT_TRUE(channel_.await_attempts(1));
  ASSERT_TRUE(await_waiting());
  worker.stop();  // the back-off ends on the stop
  EXPECT_EQ(rig_.status().snapshot().state, UploadWorkerState::kStopped);
  worker.stop();  // twice is harmless
}

TEST_F(CloudUploadWorkerTest, AStopThatOutlastsBothWaitsIsLoggedAndStillJoins) {
  CapturedLog log("cloud.upload");
  CloudUploadWorker& worker = rig_.make_worker();
  // The send will hang inside the channel, where neither a stop nor the clock can reach it.
  channel_.block(true);
  const auto row = worker.enqueue_snapshot(timing::TimingRecord{});
  worker.start();
  ASSERT_TRUE(channel_.await_attempts(1));  // the send hangs

  // Stop runs on a second thread because it cannot return before the channel is released further
  // down.
  auto stopping = std::async(std::launch::async, [&] { worker.stop(); });
  // The thread waiting on the clock is now the one inside stop, as the worker is stuck in the
  // channel. It waits twice for 5,000 ms, which gives the 10,000 ms in the log line.
  ASSERT_TRUE(await_waiting());
  clock().advance(5'000ms);
  ASSERT_TRUE(await_waiting());
  clock().advance(5'000ms);
  EXPECT_EQ(stopping.wait_for(0ms), std::future_status::timeout);  // joining the busy thread
  channel_.block(false);
  stopping.get();
  EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR, "did not stop within 10000 ms").size(), 1u);
  // The channel took the text in the end, so the row is sent.
  EXPECT_EQ(rig_.status_of(row.id), CloudQueueStatus::kSent);
}

TEST_F(CloudUploadWorkerTest, ThePageSizeComesFromTheStoredSettings) {
  // A limit of 1000 is still accepted, while 0, 1001 and a word that is no number fall back to the
  // default of 100, as does an absent setting.
  const std::vector<std::pair<std::optional<std::string>, std::int32_t>> cases{
      {std::nullopt, 100}, {"5", 5}, {"1000", 1000}, {"0", 100}, {"1001", 100}, {"many", 100}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored.value_or("absent"));
    if (stored) {
      rig_.settings().set(CloudUploadWorker::kPageSizeKey, *stored);
    } else {
      rig_.settings().remove(CloudUploadWorker::kPageSizeKey);
    }
    // A new worker is made for each case, after the setting is in place, so the test does not
    // depend on a live worker noticing a change.
    EXPECT_EQ(rig_.make_worker().page_size(), expected);
  }
}

// The whole upload side on each back-end: queue, store look-ups, sender and worker.
class CloudUploadBackendTest : public testing::TestWithParam<test::StoreBackend> {
 protected:
  RecordingChannel channel_;
  SwitchConnectivity connectivity_;
  UploadRig rig_{GetParam()};
};

TEST_P(CloudUploadBackendTest, DrainsInOrderAndSetsAsideWhatCannotBeSent) {
  // Must come before open, which needs a back-end that can be reached; an absent one skips the
  // test instead of failing it.
  if (!rig_.available()) GTEST_SKIP() << rig_.skip_reason();
  rig_.open(channel_, connectivity_);
  rig_.settings().set_bool(CloudUploadWorker::kLoginRequiredKey, false);
  CloudUploadWorker& worker = rig_.make_worker();
  std::vector<std::int64_t> sent;
  sent.push_back(worker.enqueue_record(rig_.stored(1)).id);
  // Record 2 is not stored, so its row fails the look-up while sending. It sits second in the
  // queue to show that the rows behind it still go out.
  app::StoredRecord missing;
  missing.record_id = 2;
  const std::int64_t set_aside = worker.enqueue_full(missing.record_id, 1).id;
  sent.push_back(worker.enqueue_counted(1, 4).id);
  sent.push_back(worker.enqueue_snapshot(timing::TimingRecord{}).id);
  worker.start();
  ASSERT_TRUE(rig_.await_sent(3));
  // The row set aside is not in this list: it failed before any text for it reached the channel.
  EXPECT_EQ(queue_ids(channel_.texts()), sent);
  EXPECT_EQ(rig_.status_of(set_aside), CloudQueueStatus::kFailed);
  // A FAILED row no longer counts as waiting, so the queue is drained although one row was not
  // sent.
  EXPECT_EQ(rig_.waiting(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudUploadBackendTest, testing::ValuesIn(test::kStoreBackends),
                         test::store_backend_name);

}  // namespace
}  // namespace pacenet::cloud
