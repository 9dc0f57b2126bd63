#pragma once
// CloudUploadWorker: turns timing records into rows of the outgoing queue and drains the queue
// towards the cloud service on one thread of its own.
//
// Enqueue (any thread): the enqueue operations make one row of their kind, stamped with the
// current time, save it and wake the worker; each returns the row as saved.
//
// Drain (the worker's thread), one pass:
//  1. read the first page of the rows waiting to be sent (NEW, RETRY_1, RETRY_2), ascending id;
//     an empty page ends the pass;
//  2. when a login is required (stored setting cloud.login.required, true when absent) and the
//     login cannot be used (the login check names a problem; without one: no stored credential
//     with a token): warn once, show "not logged in: <problem>", end the pass;
//  3. when the cloud service is not reachable (CloudConnectivity): end the pass;
//  4. hand the page to the sender, up to its first retry row younger than `retry_age` (a NEW row
//     goes at once, a retry row once `retry_age` has passed since its last change); when the head
//     row itself is such a young retry row the pass ends: it holds the queue, which keeps the
//     order. The sender marks the rows SENT once the service has confirmed them;
//  5. unless stopped or the sender declined, read the page again (so the sent rows leave it) and
//     go on at 1.
// When the loop begins and rows are waiting, one information line says how many.
// Between passes the worker waits up to `pass_wait`; wake() (every enqueue) ends the wait at
// once, also when it comes during a pass. A pass that fails (database, channel, network) backs
// off: `backoff_first` after the first failed pass in a row, doubling with each further one up to
// `backoff_max`. The rows keep their state meanwhile (the failure is not theirs). wake() does not
// end a back-off (enqueues during an outage must not drive a connect each); service_reachable()
// (the reachability probe saw the service come back) ends it and the wait between passes at
// once, so that uploads resume as soon as the service is back. After more than
// `max_failed_passes` failed passes in a row the status says HALTED with an error line; the worker
// still tries again after each back-off. A pass that ends normally sets the count of failed
// passes back to 0 and, after HALTED, the status back to running.
//
// Thread-safety: every public method may be called from any thread; start() and stop() are
// serialised with each other.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cloud/cloud_connectivity.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_record_sender.h"
#include "cloud/cloud_upload_status.h"
#include "core/cloud_queue_entity.h"
#include "core/credential_store.h"
#include "core/stored_record.h"
#include "core/stored_settings.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::timing {
struct TimingRecord;
}  // namespace pacenet::timing

namespace pacenet::cloud {

struct CloudUploadWorkerSettings {
  runtime::Millis pass_wait{30'000};
  runtime::Millis backoff_first{1'000};
  runtime::Millis backoff_max{30'000};
  runtime::Millis retry_age{60'000};
  std::int32_t max_failed_passes = 10;
  // stop() waits this long for the loop to end, then interrupts its waits and waits as long again.
  runtime::Millis stop_wait{5'000};
  // Page size when the stored setting is absent or not usable.
  std::int32_t default_page_size = 100;
};

class CloudUploadWorker {
 public:
  static constexpr const char* kPageSizeKey = "cloud.upload.page.size";
  // A page is confirmed by one ping and marked sent in one commit: a larger page costs fewer of
  // both per row, and more rows sent again after a failure or a kill.
  static constexpr std::int32_t kMaxPageSize = 1'000;
  static constexpr const char* kLoginRequiredKey = "cloud.login.required";
  static constexpr std::int64_t kNoRecord = -1;

  // Every reference must outlive this object. Reads the page size from `settings` now.
  CloudUploadWorker(CloudQueueService& queue, app::StoredSettings& settings,
                    app::CredentialStore& credentials, CloudConnectivity& connectivity,
                    CloudRecordSender& sender, CloudUploadStatus& status,
                    CloudUploadWorkerSettings worker_settings = {},
                    runtime::Clock& clock = runtime::SystemClock::instance());
  // stop().
  ~CloudUploadWorker();
  CloudUploadWorker(const CloudUploadWorker&) = delete;
  CloudUploadWorker& operator=(const CloudUploadWorker&) = delete;

  // Enables the sender and starts the loop. Does nothing while running.
  void start();
  // Clears running, disables the sender, wakes the loop and joins its thread (see
  // CloudUploadWorkerSettings::stop_wait; an error is logged when it overruns both waits). Safe
  // to call more than once and from the worker's own thread (then it only clears running).
  void stop();
  // Ends the wait between passes at once.
  void wake();
  // The service has become reachable again: ends the wait between passes and a back-off at once.
  void service_reachable();
  bool running() const { return running_.load(); }

  // Why the login cannot be used, or none when it can (CloudLoginKeeper::problem). Call before
  // start(); it replaces the look at the stored credential's token.
  using LoginCheck = std::function<std::optional<std::string>()>;
  void set_login_check(LoginCheck check) { login_check_ = std::move(check); }
  std::int32_t page_size() const { return page_size_; }

  // The enqueue family. Each saves a NEW row and wakes the worker; returns it with its id.
  // Database failures throw, and then nothing was queued.
  app::CloudQueueEntity enqueue_record(const app::StoredRecord& record);
  app::CloudQueueEntity enqueue_by_first_key(const app::StoredRecord& record);
  app::CloudQueueEntity enqueue_counted(std::int64_t record_id, std::int32_t count);
  app::CloudQueueEntity enqueue_full(std::int64_t record_id, std::int32_t value);
  app::CloudQueueEntity enqueue_snapshot(const timing::TimingRecord& record);

  // The row enqueue_record() would save for `record`, stamped now; for a caller that saves it in
  // its own transaction (and then calls wake()).
  app::CloudQueueEntity record_row(const app::StoredRecord& record) const;
  CloudQueueService& queue() { return queue_; }

  // The newest row of `kind` for the record, or none.
  std::optional<app::CloudQueueEntity> find_entry(app::CloudQueueKind kind, std::int64_t record_id);

  // What the timing side tells the worker of the operator's current record and of the record
  // whose live results are followed (kNoRecord: none).
  void notice_current_id(std::int64_t record_id) { current_id_.store(record_id); }
  void notice_live_id(std::int64_t record_id) { live_id_.store(record_id); }
  std::int64_t current_id() const { return current_id_.load(); }
  std::int64_t live_id() const { return live_id_.load(); }

 private:
  app::CloudQueueEntity enqueue(app::CloudQueueEntity row);
  void run(std::stop_token stop);
  void pass();
  bool login_allows_sending();
  void wait_between_passes(std::stop_token stop);
  void back_off(std::stop_token stop);
  void pass_ended_normally();
  void pass_failed(const std::string& what);
  void note_waiting_rows();

  CloudQueueService& queue_;
  app::StoredSettings& settings_;
  app::CredentialStore& credentials_;
  CloudConnectivity& connectivity_;
  CloudRecordSender& sender_;
  CloudUploadStatus& status_;
  const CloudUploadWorkerSettings worker_settings_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  const std::int32_t page_size_;
  LoginCheck login_check_;

  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> current_id_{kNoRecord};
  std::atomic<std::int64_t> live_id_{kNoRecord};
  std::atomic<std::thread::id> worker_thread_id_{};  // the loop's thread while it runs

  // Guards only the waits and what wakes them.
  std::mutex mutex_;
  std::condition_variable_any condition_;
  bool wake_pending_ = false;     // guarded by mutex_
  bool reachable_again_ = false;  // guarded by mutex_
  bool finished_ = true;          // guarded by mutex_; the loop has returned

  // Only the worker's thread touches these.
  std::int32_t failed_passes_ = 0;
  bool halted_ = false;
  std::string warned_;  // the login problem last warned about
  bool unreachable_noted_ = false;

  std::mutex control_mutex_;  // serialises start() and stop()
  std::jthread thread_;       // guarded by control_mutex_
};

}  // namespace pacenet::cloud
