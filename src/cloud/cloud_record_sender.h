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
//    is set aside as FAILED at once with the reason and an error line (waiting cannot mend it),
//    and the rows behind it go on.
//  - the channel or the network fails (a send, or the confirmation): no row of the page becomes
//    SENT and every row keeps its state (the failure is not theirs); the exception is rethrown,
//    and the worker backs off. The rows go again later: a repeat is possible, a loss is not.
//  - the service refuses a message as too large: that is the row's fault. Among several rows it
//    is not known which, so the rows go one at a time, each confirmed by itself, until the
//    refused one is found; it then moves NEW → RETRY_1 → RETRY_2, stamped with the time and the
//    reason, and after a third refusal to FAILED (error line and status), so that the rows behind
//    it go on. send() returns true once a row has been blamed.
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
  // Confirms `handed` and marks it SENT; false when `first` was blamed for a refusal instead;
  // throws for every other failure.
  bool confirm(const Delivered& handed, const CloudQueueRead& first);
  // For a failure of `rows` rows beginning with `first`: whether it was counted against `first`.
  bool blame(const CloudQueueRead& first, std::size_t rows, const std::exception& e);
  void mark_sent(const Delivered& delivered);
  void count_against(const CloudQueueRead& row, const std::string& reason);

  CloudQueueService& queue_;
  TimingStoreService& store_;
  CloudTextChannel& channel_;
  CloudUploadStatus& status_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  std::atomic<bool> enabled_{false};
  // Only touched by send()'s thread.
  Delivered delivered_unmarked_;
  bool one_at_a_time_ = false;  // a refused row is being looked for
};

}  // namespace pacenet::cloud
