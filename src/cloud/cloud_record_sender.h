#pragma once
// CloudRecordSender: sends a page of queue rows to the cloud service and records the outcome in
// the queue. For each row in order it builds the transfer object (CloudTransfer) from the stored
// records, serialises it and hands the text to the channel; then it has the channel confirm that
// the service received them, and only then marks those rows SENT, all in one transaction, and
// counts them in the upload status. A text handed to a socket may still be lost (a service that
// stopped reading, then died), so nothing is SENT on the strength of a write alone.
//
// Outcomes of send():
//  - sent: the rows are SENT; returns true.
//  - local failure (a row cannot be mapped, its stored record is missing or unreadable): that row
//    is set aside as FAILED with the reason and an error line, and the rows behind it go on.
//  - the channel fails (a send, or the confirmation): no row of the page becomes SENT; the row at
//    which it failed (for a failed confirmation the first row handed over) moves NEW → RETRY_1 →
//    RETRY_2 (and stays RETRY_2), stamped with the time and the reason, for the worker to retry
//    once it is old enough; the exception is rethrown, and the worker counts a failed pass. The
//    rows are sent again later: a repeat is possible, a loss is not.
//  - delivery was confirmed but the SENT mark did not reach the database: the exception is
//    rethrown; the sender remembers the rows, and the next send() first only marks them, so that
//    a busy or locked database does not send them twice.
//  - disabled: nothing is done; returns false. Disabled half-way through a page, it stops handing
//    rows over, confirms and marks those it handed over, and returns false.
//
// Thread-safety: send() from one thread at a time (the upload worker's); set_enabled() and
// enabled() from any thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

  // `page`: rows waiting to be sent, in the order they go out.
  bool send(const std::vector<CloudQueueRead>& page);

 private:
  struct Delivered {
    std::vector<std::int64_t> ids;
    std::string last_reference;
  };

  void set_aside(const CloudQueueRead& row, const std::string& reason);
  void mark_sent(const Delivered& delivered);
  void mark_retry(const CloudQueueRead& row, const std::string& reason);
  void note_channel_failure(const CloudQueueRead& row, const std::exception& e);

  CloudQueueService& queue_;
  TimingStoreService& store_;
  CloudTextChannel& channel_;
  CloudUploadStatus& status_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  std::atomic<bool> enabled_{false};
  Delivered delivered_unmarked_;  // only touched by send()'s thread
};

}  // namespace pacenet::cloud
