#pragma once
// CloudRecordSender: sends one queue row to the cloud service and records the outcome in the
// queue. For the row it builds the transfer object (CloudTransfer) from the stored records,
// serialises it, hands the text to the channel, and only once the channel has taken it marks the
// row SENT and counts it in the upload status.
//
// Outcomes of send():
//  - sent: the row is SENT; returns true.
//  - local failure (the row cannot be mapped, its stored record is missing or unreadable): the
//    row is set aside as FAILED with the reason and an error line, so that the rows behind it go
//    on; returns true.
//  - the channel fails: the row moves NEW → RETRY_1 → RETRY_2 (and stays RETRY_2), stamped with
//    the time and the reason, for the worker to retry once it is old enough; the exception is
//    rethrown, and the worker counts a failed pass.
//  - the channel took the text but the SENT mark did not reach the database: the exception is
//    rethrown; the sender remembers the row, and the next send() of it only marks it, so that a
//    busy or locked database does not send a row twice.
//  - disabled: nothing is done; returns false.
//
// Thread-safety: send() from one thread at a time (the upload worker's); set_enabled() and
// enabled() from any thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_text_channel.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/timing_store_service.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

class CloudRecordSender {
 public:
  // Every reference must outlive this object. Starts disabled.
  CloudRecordSender(CloudQueueService& queue, TimingStoreService& store, CloudTextChannel& channel,
                    CloudUploadStatus& status,
                    runtime::Clock& clock = runtime::SystemClock::instance());

  void set_enabled(bool enabled) { enabled_.store(enabled); }
  bool enabled() const { return enabled_.load(); }

  bool send(const CloudQueueRead& row);

 private:
  void set_aside(const CloudQueueRead& row, const std::string& reason);
  void mark_sent(std::int64_t id, const std::string& reference);
  void mark_retry(const CloudQueueRead& row, const std::string& reason);

  CloudQueueService& queue_;
  TimingStoreService& store_;
  CloudTextChannel& channel_;
  CloudUploadStatus& status_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  std::atomic<bool> enabled_{false};
  std::optional<std::int64_t> sent_unmarked_;  // only touched by send()'s thread
};

}  // namespace pacenet::cloud
