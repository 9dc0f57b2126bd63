/*
 * Runs the thread that takes waiting rows from the cloud queue and passes them to the sender. The
 * enqueue methods save a row and wake the loop; run() repeats pass(), then waits in
 * wait_between_passes(), or in back_off() when the pass threw. running_ tells the loop to go on,
 * while mutex_ and condition_ guard the wake, reachable and finished flags through which other
 * threads and the loop signal each other. control_mutex_ keeps start() and stop() from
 * overlapping.
 */
#include "cloud/cloud_upload_worker.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "runtime/logging.h"
#include "runtime/thread_name.h"
#include "timing/model/timing_record.h"

namespace pacenet::cloud {

using app::CloudQueueEntity;
using app::CloudQueueStatus;

namespace {

// A pass asks for just these states, so a row in another state is left alone.
const std::set<CloudQueueStatus> kWaiting{CloudQueueStatus::kNew, CloudQueueStatus::kFirstRetry,
                                          CloudQueueStatus::kSecondRetry};

// Poco's what() gives only the name of the exception's class; displayText() adds the message.
std::string what_of(const std::exception& e) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
  return e.what();
}

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// A missing, out-of-range or unreadable setting gives the fallback, so a bad value does not keep
// the worker from being made. The range is checked before the cast to 32 bits, which could change
// a larger number.
std::int32_t read_page_size(app::StoredSettings& settings, std::int32_t fallback,
                            Poco::Logger& log) {
  try {
    const auto stored = settings.get_int(CloudUploadWorker::kPageSizeKey);
    if (!stored) return fallback;
    if (*stored >= 1 && *stored <= CloudUploadWorker::kMaxPageSize) {
      return static_cast<std::int32_t>(*stored);
    }
    log.warning(fmt::format("Stored setting {} = {} is not between 1 and {}; using {}",
                            CloudUploadWorker::kPageSizeKey, *stored,
                            CloudUploadWorker::kMaxPageSize, fallback));
  } catch (const std::exception& e) {
    log.warning(fmt::format("Stored setting {} cannot be read ({}); using {}",
                            CloudUploadWorker::kPageSizeKey, what_of(e), fallback));
  }
  return fallback;
}

}  // namespace

CloudUploadWorker::CloudUploadWorker(CloudQueueService& queue, app::StoredSettings& settings,
                                     app::CredentialStore& credentials,
                                     CloudConnectivity& connectivity, CloudRecordSender& sender,
                                     CloudUploadStatus& status,
                                     CloudUploadWorkerSettings worker_settings,
                                     runtime::Clock& clock)
    : queue_(queue),
      settings_(settings),
      credentials_(credentials),
      connectivity_(connectivity),
      sender_(sender),
      status_(status),
      worker_settings_(worker_settings),
      clock_(clock),
      log_(runtime::get_logger("cloud.upload")),
      page_size_(read_page_size(settings, worker_settings.default_page_size, log_)) {}

CloudUploadWorker::~CloudUploadWorker() { stop(); }

// Does nothing while the loop runs. After a stop() made from the loop itself the old thread is
// still joinable; it is joined before the flags are reset, because its last steps write finished_
// and worker_thread_id_ and would spoil those of the new run.
void CloudUploadWorker::start() {
  std::lock_guard control(control_mutex_);
  if (running_.load()) return;
  if (thread_.joinable()) thread_.join();  // a loop that gave up has returned, or is returning
  running_.store(true);
  failed_passes_ = 0;
  halted_ = false;
  warned_.clear();
  unreachable_noted_ = false;
  {
    std::lock_guard lock(mutex_);
    finished_ = false;
    wake_pending_ = false;
  }
  // Sender and status are set before the thread exists, so the loop finds the sender enabled and a
  // status it writes is not overwritten from here.
  sender_.set_enabled(true);
  status_.set_failed_passes(0);
  status_.set_state(UploadWorkerState::kRunning, "uploads running");
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  log_.information(fmt::format("Upload worker started (page size {})", page_size_));
}

// Goes in up to three steps: wait stop_wait for the loop to end by itself, request a stop and wait
// as long again, then join without a limit. With stop_wait at 5000 ms, the error is logged after
// about 10000 ms.
void CloudUploadWorker::stop() {
  running_.store(false);
  // From the loop itself (a status listener, say): it ends on its own; it cannot join itself.
  if (std::this_thread::get_id() == worker_thread_id_.load()) return;
  std::lock_guard control(control_mutex_);
  if (!thread_.joinable()) return;
  sender_.set_enabled(false);
  // running_ was cleared without mutex_, so the loop may have tested it and not yet begun to wait.
  // Taking the lock before notifying means that the loop is either waiting by then or will see the
  // new value.
  auto await_finish = [this](runtime::Millis timeout) {
    std::unique_lock lock(mutex_);
    condition_.notify_all();
    return clock_.wait_for(lock, condition_, {}, timeout, [this] { return finished_; });
  };
  if (!await_finish(worker_settings_.stop_wait)) {
    thread_.request_stop();
    if (!await_finish(worker_settings_.stop_wait)) {
      log_.error(fmt::format("Upload worker did not stop within {} ms; waiting for its send to end",
                             2 * worker_settings_.stop_wait.count()));
    }
  }
  thread_.join();
  thread_ = std::jthread();
  status_.set_state(UploadWorkerState::kStopped, "uploads stopped");
}

void CloudUploadWorker::wake() {
  std::lock_guard lock(mutex_);
  wake_pending_ = true;
  condition_.notify_all();
}

// Also cuts a back-off short, which wake() does not: new rows alone do not make a failing worker
// try sooner.
void CloudUploadWorker::service_reachable() {
  std::lock_guard lock(mutex_);
  wake_pending_ = true;
  reachable_again_ = true;
  condition_.notify_all();
}

// The row is saved first and the loop woken second, so that the next pass can find it. When save()
// throws, nothing is woken.
CloudQueueEntity CloudUploadWorker::enqueue(CloudQueueEntity row) {
  const auto start = std::chrono::steady_clock::now();
  CloudQueueEntity saved = queue_.save(std::move(row));
  if (log_.debug()) {
    log_.debug(fmt::format("Queued row {} ({} {}) in {} ms", saved.id,
                           timing::enum_name(saved.kind()), saved.reference, elapsed_ms(start)));
  }
  wake();
  return saved;
}

// Only builds the row; enqueue_record() is the variant that also saves it and wakes the loop.
CloudQueueEntity CloudUploadWorker::record_row(const app::StoredRecord& record) const {
  return CloudQueueEntity::record(record, record.record_id, clock_.now_utc_ms());
}

CloudQueueEntity CloudUploadWorker::enqueue_record(const app::StoredRecord& record) {
  return enqueue(record_row(record));
}

CloudQueueEntity CloudUploadWorker::enqueue_by_first_key(const app::StoredRecord& record) {
  return enqueue(
      CloudQueueEntity::first_key(record, std::to_string(record.record_id), clock_.now_utc_ms()));
}

CloudQueueEntity CloudUploadWorker::enqueue_counted(std::int64_t record_id, std::int32_t count) {
  return enqueue(CloudQueueEntity::counted(std::to_string(record_id), count, clock_.now_utc_ms()));
}

CloudQueueEntity CloudUploadWorker::enqueue_full(std::int64_t record_id, std::int32_t value) {
  return enqueue(CloudQueueEntity::full(std::to_string(record_id), value, clock_.now_utc_ms()));
}

// The payload is the text that build_cloud_transfer() parses when the row is sent. Malformed UTF-8
// is replaced, as dump() would otherwise throw and the snapshot would not be queued.
CloudQueueEntity CloudUploadWorker::enqueue_snapshot(const timing::TimingRecord& record) {
  CloudQueueEntity row = CloudQueueEntity::snapshot(clock_.now_utc_ms());
  std::get<app::SnapshotQueueFields>(row.fields).payload =
      nlohmann::json(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return enqueue(std::move(row));
}

std::optional<CloudQueueEntity> CloudUploadWorker::find_entry(app::CloudQueueKind kind,
                                                              std::int64_t record_id) {
  return queue_.find_latest(kind, std::to_string(record_id));
}

// Both handlers are needed: an exception that left this thread function would end the process. A
// normal pass goes round by continue and so skips the failure handling and the back-off below.
void CloudUploadWorker::run(std::stop_token stop) {
  runtime::set_current_thread_name("cloud-upload");
  worker_thread_id_.store(std::this_thread::get_id());
  note_waiting_rows();
  while (running_.load() && !stop.stop_requested()) {
    try {
      pass();
      pass_ended_normally();
      wait_between_passes(stop);
      continue;
    } catch (const std::exception& e) {
      pass_failed(what_of(e));
    } catch (...) {
      pass_failed("an unknown failure");
    }
    // With max_failed_passes at 5, the sixth failure in a row halts. Halting changes only the log
    // and the status: the loop keeps trying, and the next normal pass sets the state back to
    // running.
    if (failed_passes_ > worker_settings_.max_failed_passes && !halted_) {
      halted_ = true;
      log_.error(
          fmt::format("Uploads halted after {} failed passes in a row; tried again every {} ms",
                      failed_passes_, worker_settings_.backoff_max.count()));
      status_.set_state(
          UploadWorkerState::kHalted,
          fmt::format("uploads halted after {} failed passes in a row", failed_passes_));
    }
    back_off(stop);
  }
  log_.information("Upload worker stopped");
  // Cleared before finished_ is set, so that stop() does not take a later thread with the same id
  // for the loop.
  worker_thread_id_.store(std::thread::id());
  std::lock_guard lock(mutex_);
  finished_ = true;
  condition_.notify_all();
}

void CloudUploadWorker::pass_ended_normally() {
  failed_passes_ = 0;
  status_.set_failed_passes(0);
  if (!halted_) return;
  halted_ = false;
  log_.information("Uploads resumed");
  status_.set_state(UploadWorkerState::kRunning, "uploads running");
}

// Runs outside the try block of run(), so it catches its own failure: a count wanted only for the
// log must not end the thread.
void CloudUploadWorker::note_waiting_rows() {
  try {
    const std::int64_t waiting = queue_.count(kWaiting);
    if (waiting > 0) log_.information(fmt::format("{} records waiting to be uploaded", waiting));
  } catch (const std::exception& e) {
    log_.warning(fmt::format("The rows waiting to be uploaded cannot be counted: {}", what_of(e)));
  }
}

void CloudUploadWorker::pass_failed(const std::string& what) {
  ++failed_passes_;
  status_.set_failed_passes(failed_passes_);
  status_.set_notice(fmt::format("upload pass failed ({} in a row): {}", failed_passes_, what));
  log_.error(fmt::format("Upload pass failed ({} in a row): {}", failed_passes_, what));
}

// Sends page after page until the queue is empty or something holds it up. Each return, even for a
// missing login or an unreachable service, counts as a normal pass and clears the failure count;
// only an exception counts as a failed pass.
void CloudUploadWorker::pass() {
  while (running_.load()) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<CloudQueueRead> page = queue_.find_page(kWaiting, {0, page_size_});
    if (log_.debug()) {
      log_.debug(
          fmt::format("Queue page of {} rows read in {} ms", page.size(), elapsed_ms(start)));
    }
    if (page.empty()) return;
    if (!login_allows_sending()) return;
    if (!connectivity_.connected()) {
      if (!unreachable_noted_) {
        log_.information("Cloud service not reachable; uploads wait for it");
        status_.set_notice("waiting for the cloud service to be reachable");
        unreachable_noted_ = true;
      }
      return;
    }
    unreachable_noted_ = false;
    const std::int64_t now = clock_.now_utc_ms();
    // A row being retried has to rest for retry_age since its last update. The page is cut at the
    // first row still resting, so that later rows do not overtake it: of new, new, resting, new,
    // the first two are sent. When the resting row heads the page, the pass ends.
    const auto young = std::ranges::find_if(page, [&](const CloudQueueRead& row) {
      return row.status != CloudQueueStatus::kNew &&
             now - row.updated_utc_ms < worker_settings_.retry_age.count();
    });
    if (young == page.begin()) return;
    if (!sender_.send(std::vector<CloudQueueRead>(page.begin(), young))) return;
  }
}

// A login is required unless the stored setting says otherwise. login_check_, when set, decides in
// place of the stored credential. warned_ keeps the last problem so that each pass does not log it
// again; it is cleared once sending is allowed, so the same problem is reported if it returns.
bool CloudUploadWorker::login_allows_sending() {
  const bool required = settings_.get_bool(kLoginRequiredKey).value_or(true);
  if (required) {
    std::optional<std::string> problem;
    if (login_check_) {
      problem = login_check_();
    } else {
      const auto credential = credentials_.get();
      if (!credential || credential->token.empty()) problem = "no login";
    }
    if (problem) {
      if (warned_ != *problem) {
        log_.warning(fmt::format("Uploads wait for a login to the cloud service: {}", *problem));
        status_.set_notice("not logged in: " + *problem);
        warned_ = *problem;
      }
      return false;
    }
  }
  warned_.clear();
  return true;
}

// wake_pending_ remembers a wake that came during the pass, so the wait ends at once and a row
// queued meanwhile does not sit until pass_wait is over.
void CloudUploadWorker::wait_between_passes(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!running_.load()) return;
  clock_.wait_for(lock, condition_, stop, worker_settings_.pass_wait,
                  [this] { return wake_pending_ || !running_.load(); });
  wake_pending_ = false;
}

// The pause doubles with each failure in a row up to backoff_max. With a first pause of 1000 ms
// and a maximum of 5000 ms, failures one to four give 1000, 2000, 4000 and 5000 ms, the last cut
// down from 8000. Ending the loop at the maximum also keeps a long run of failures from
// overflowing the value.
void CloudUploadWorker::back_off(std::stop_token stop) {
  runtime::Millis pause = worker_settings_.backoff_first;
  for (std::int32_t n = 1; n < failed_passes_ && pause < worker_settings_.backoff_max; ++n) {
    pause *= 2;
  }
  pause = std::min(pause, worker_settings_.backoff_max);
  std::unique_lock lock(mutex_);
  // A signal from before the pause is dropped; only one that comes during it ends it early.
  reachable_again_ = false;
  clock_.wait_for(lock, condition_, stop, pause,
                  [this] { return !running_.load() || reachable_again_; });
  reachable_again_ = false;
}

}  // namespace pacenet::cloud
