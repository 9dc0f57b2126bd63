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
//    Entry replies, value lists and session events store nothing here. (The look-up that this
//    merge needs runs before the write, so a record waiting in the backlog is not seen by it.)
//
// No lost records: the acknowledgement went out before a record gets here, so a save that fails
// (a locked or read-only database, a full disk) must not drop it. A failed write is logged at
// error level and the write waits in a bounded in-memory backlog, oldest first; while anything
// waits, later writes queue behind it (the order stays), and a retry thread writes the backlog
// every `retry_interval` until it is empty. A full backlog holds the caller (the link bus) until
// there is room: it slows the link bus down rather than drop a record. stop() makes one last
// attempt and logs every record that could still not be saved.
//
// A write is the save and, for an uploaded item, the enqueue; a retried write does both again
// (the save replaces the row, so it is idempotent; only an enqueue that reached the database but
// reported failure could queue a row twice).
//
// Thread-safety: safe for concurrent use; writes are serialised in call order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/core/stored_record.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/timing_store_service.h"
#include "runtime/clock.h"
#include "timing/link_data_sink.h"
#include "timing/record_mapper.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

struct LinkDataStoreSettings {
  // Most writes that wait for the database at once.
  std::size_t max_backlog = 10'000;
  // Pause between attempts at the backlog.
  runtime::Millis retry_interval{2'000};
};

class LinkDataStore final : public timing::LinkDataSink {
 public:
  // The ids of the records built from link data start here (bit 62).
  static constexpr std::int64_t kDerivedIdBase = std::int64_t{1} << 62;

  // `store`, `worker` and `clock` must outlive this object. Starts the retry thread.
  LinkDataStore(TimingStoreService& store, CloudUploadWorker& worker,
                LinkDataStoreSettings settings = {},
                runtime::Clock& clock = runtime::SystemClock::instance());
  // stop().
  ~LinkDataStore() override;
  LinkDataStore(const LinkDataStore&) = delete;
  LinkDataStore& operator=(const LinkDataStore&) = delete;

  // Ends the retry thread, tries the backlog once more and logs (error) each record left in it.
  // Later writes are still tried at once, and kept in the backlog when they fail. Idempotent.
  void stop();

  // How many writes wait for the database.
  std::size_t backlog_size() const;
  // Waits (in real time, at most `timeout`) until the backlog is empty.
  bool await_backlog_empty(std::chrono::milliseconds timeout) const;

  // LinkDataSink.
  void on_link_data(const timing::LinkReplyEvent& event) override;
  void keep(timing::LinkDataItem item) override;
  std::optional<std::int64_t> current_record_id() override;
  std::optional<std::int64_t> owner_of(std::int64_t record_id) override;
  std::optional<std::int32_t> entry_count_of(std::int64_t record_id) override;
  bool is_stored(std::int64_t record_id) override;

 private:
  struct Write {
    app::StoredRecord record;
    bool upload = false;
  };

  void submit(Write write);
  // Writes the backlog from its front until it is empty or a write fails; under mutex_.
  void drain_locked();
  void write(const Write& write);
  void retry_loop(std::stop_token stop);
  std::int64_t next_derived_id();

  TimingStoreService& store_;
  CloudUploadWorker& worker_;
  const LinkDataStoreSettings settings_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  const timing::RecordMapper mapper_;

  mutable std::mutex mutex_;  // serialises the writes and guards what follows
  mutable std::condition_variable_any changed_;
  std::deque<Write> backlog_;      // guarded by mutex_; oldest first
  std::int64_t last_derived_ = 0;  // guarded by mutex_
  bool full_noted_ = false;        // guarded by mutex_
  bool stopped_ = false;           // guarded by mutex_
  std::jthread retry_thread_;
};

}  // namespace pacenet::cloud
