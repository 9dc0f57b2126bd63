#pragma once
// LinkDataStore: the cloud side's LinkDataSink. What the link-data coordinator hands on is saved
// through the TimingStoreService and, where it is to be sent, queued through the
// CloudUploadWorker; the look-ups of the coordinator are answered from the store.
//
// What is saved:
//  - keep(item): the record the coordinator built (StampedRecord or LinkDataRecord) as a
//    stored record of that kind, under an id of its own (kDerivedIdBase plus a rising number
//    made from the time, so that no two arrivals share a row and no device id is hit), with the
//    device's id as first key and the owner as parent; then, when item.upload, one RECORD row.
//  - on_link_data(reply): the rows of a result table, each as the record of its reply class, saved
//    only (the command service queues what it fetched):
//      record (first key) and live replies   TimingRecord, first key = the request id
//      second-key reply                      CompactTimingRecord, second key = the request id
//      detail reply                          DetailRecord, parent = the request id
//      summary reply                         TimingRecord, only rows that carry a record id
//    A row's id is its "recordId" cell, else the request id (then the last row of the table
//    wins); "parentId" and "entryCount" cells fill parent and entry count where present. A row
//    for a record that is stored already replaces its body and keeps its keys, owner and entry
//    count unless the row carries them; a record of another kind under the id is left alone.
//      entry reply                           DetailEntry per row, under an id of its own, parent =
//                                            the request id; queued for upload like kept records
//    Value lists and session events store nothing here. (The look-up that this
//    merge needs runs before the write, so a record still waiting for its commit is not seen by
//    it.)
//
// Acknowledged means stored: a record and its upload row are written in one transaction, and the
// records that arrive together (what the writer finds waiting, up to `max_batch`, gathered for at
// most `batch_window` after the first) share one transaction and one commit. Each write holds a
// Part of its frame's DurableAck: the frame is acknowledged only once the commit returned. A
// commit that fails (a locked or read-only database, a full disk) loses nothing the device was
// told of: the writes are given up, with every write that waits behind them (their frames came
// later and cannot be acknowledged either), their frames' acknowledgements fail (the device keeps
// the frames and sends them again), and each write's on_lost runs. Nothing waits in memory for the
// database to come back, so memory stays bounded and no thread is parked on a failing database:
// at most `max_pending` writes wait; a caller that finds them full waits for room while commits
// succeed, and gives its write up at once while they fail.
//
// on_link_data() (reply rows) returns once its rows are committed: the command service reads them
// from the store as soon as the reply's listeners wake.
//
// stop() writes what waits (so a clean stop loses nothing that can be stored), gives up and counts
// the rest, and ends the writer thread.
//
// Thread-safety: safe for concurrent use; writes are serialised in call order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_upload_worker.h"
#include "cloud/timing_store_service.h"
#include "core/stored_record.h"
#include "runtime/clock.h"
#include "timing/model/record_mapper.h"
#include "timing/service/link_data_sink.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

struct LinkDataStoreSettings {
  // Most writes that wait for the database at once.
  std::size_t max_pending = 10'000;
  // Most writes in one transaction.
  std::size_t max_batch = 1'000;
  // How long a batch may gather after its first write before it is written (real time). 0 writes
  // what is there at once: the records that arrive while one commit runs share the next, which
  // batches a burst without making a lone frame wait.
  std::chrono::microseconds batch_window{0};
};

class LinkDataStore final : public timing::LinkDataSink {
 public:
  // The ids of the records built from link data start here (bit 62).
  static constexpr std::int64_t kDerivedIdBase = std::int64_t{1} << 62;

  // `store`, `worker` and `clock` must outlive this object. Starts the writer thread.
  LinkDataStore(TimingStoreService& store, CloudUploadWorker& worker,
                LinkDataStoreSettings settings = {},
                runtime::Clock& clock = runtime::SystemClock::instance());
  // stop().
  ~LinkDataStore() override;
  LinkDataStore(const LinkDataStore&) = delete;
  LinkDataStore& operator=(const LinkDataStore&) = delete;

  // Writes what waits, gives up (logged with its count) what cannot be written, and ends the
  // writer thread. Later writes are given up at once. Idempotent.
  void stop();

  // Writes waiting for the database, and whether the last commit failed.
  std::size_t pending() const;
  bool failing() const;
  // Commits, and writes given up, since the start.
  std::uint64_t commits() const;
  std::uint64_t given_up() const;

  // LinkDataSink.
  void on_link_data(const timing::LinkReplyEvent& event) override;
  void keep(timing::LinkDataItem item) override;
  bool flush(std::chrono::milliseconds timeout) override;
  std::optional<std::int64_t> current_record_id() override;
  std::optional<std::int64_t> owner_of(std::int64_t record_id) override;
  std::optional<std::int32_t> entry_count_of(std::int64_t record_id) override;
  bool is_stored(std::int64_t record_id) override;

 private:
  // What a waiting caller learns of its writes.
  struct Outcome {  // guarded by the store's mutex_
    std::size_t remaining = 0;
    std::string failure;  // empty while every settled write was stored
  };
  struct Write {
    app::StoredRecord record;
    bool upload = false;
    timing::DurableAck::Part part;
    std::function<void()> on_lost;
    std::shared_ptr<Outcome> outcome;
  };

  void submit(Write write);
  // Gives `writes` up: their acks fail, on_lost runs, they are counted. REQUIRES: mutex_ not held.
  void give_up(std::vector<Write>& writes, const std::string& reason);
  // One transaction for all of `batch`; throws what the database throws.
  void commit(const std::vector<Write>& batch);
  void writer_loop(std::stop_token stop);
  std::int64_t next_derived_id();

  TimingStoreService& store_;
  CloudUploadWorker& worker_;
  const LinkDataStoreSettings settings_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  const timing::RecordMapper mapper_;

  mutable std::mutex mutex_;  // guards what follows
  mutable std::condition_variable_any changed_;
  std::deque<Write> pending_;      // guarded by mutex_; oldest first
  std::size_t in_flight_ = 0;      // guarded by mutex_; writes of the batch being committed
  std::int64_t last_derived_ = 0;  // guarded by mutex_
  bool failing_ = false;           // guarded by mutex_
  bool stopped_ = false;           // guarded by mutex_
  std::uint64_t commits_ = 0;      // guarded by mutex_
  std::uint64_t given_up_ = 0;     // guarded by mutex_
  std::jthread writer_;
};

}  // namespace pacenet::cloud
