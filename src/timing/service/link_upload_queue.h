#pragma once
// LinkUploadQueue: what the link command service asks of the upload worker: queue a fetched
// record for the cloud, tell it which record the operator works on, start and stop it. The cloud
// side implements it (LinkCommandBackend) over CloudUploadWorker; the application shell wires it.
//
// Thread-safety: implementations must be safe for concurrent use.

#include <cstdint>

namespace pacenet::timing {

// The queue row an enqueue saved.
struct LinkQueuedEntry {
  std::int64_t entry_id = 0;   // the row's id in the queue
  std::int64_t record_id = 0;  // the record it stands for

  friend bool operator==(const LinkQueuedEntry&, const LinkQueuedEntry&) = default;
};

class LinkUploadQueue {
 public:
  virtual ~LinkUploadQueue() = default;

  // Each saves one new queue row and wakes the worker. The record must be stored (the first two
  // read it); throws std::runtime_error when it is not, and what the database throws.
  virtual LinkQueuedEntry enqueue_record(std::int64_t record_id) = 0;
  virtual LinkQueuedEntry enqueue_by_first_key(std::int64_t record_id) = 0;
  virtual LinkQueuedEntry enqueue_counted(std::int64_t record_id, std::int32_t count) = 0;
  virtual LinkQueuedEntry enqueue_full(std::int64_t record_id, std::int32_t value) = 0;

  // Whether the record still has to be queued whole: no queue row of it exists, or its row could
  // not be sent for good.
  virtual bool needs_record_upload(std::int64_t record_id) = 0;

  // The operator's current record and the record whose live results are followed (-1: none).
  virtual void notice_current_id(std::int64_t record_id) = 0;
  virtual void notice_live_id(std::int64_t record_id) = 0;

  virtual void start() = 0;
  virtual void stop() = 0;
};

}  // namespace pacenet::timing
