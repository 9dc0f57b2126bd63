#pragma once
// CloudUploadStatus: what the console and the web interface show of the uploads: whether the
// worker runs, has stopped, or has given up after too many failed passes; how many rows went out,
// were retried or were set aside; the last row sent; and one line saying what the uploads are
// doing now (the upload notice). The worker and the record sender write it; every change is also
// published as a CloudUploadNotice on the event bus given at construction, if any.
//
// Thread-safety: safe for concurrent use.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pacenet::runtime {
class EventBus;
}  // namespace pacenet::runtime

namespace pacenet::cloud {

enum class UploadWorkerState {
  kStopped,
  kRunning,
  // Ended by itself after too many failed passes in a row; only a new start resumes it.
  kHalted,
};

struct CloudUploadSnapshot {
  UploadWorkerState state = UploadWorkerState::kStopped;
  std::uint64_t sent_count = 0;       // rows sent since the program started
  std::uint64_t retry_count = 0;      // sends that failed and left their row for a retry
  std::uint64_t set_aside_count = 0;  // rows that could not be sent and were set aside
  std::int32_t failed_passes = 0;     // failed passes in a row now
  std::optional<std::int64_t> last_sent_utc_ms;
  std::string last_sent_reference;
  std::string notice;  // one line: what the uploads are doing now
};

// The event published on every change.
struct CloudUploadNotice {
  CloudUploadSnapshot status;
};

class CloudUploadStatus {
 public:
  explicit CloudUploadStatus(std::shared_ptr<runtime::EventBus> bus = nullptr);

  CloudUploadSnapshot snapshot() const;

  void set_state(UploadWorkerState state, std::string notice);
  void set_notice(std::string notice);
  void set_failed_passes(std::int32_t count);
  // `count` rows sent, the last of them for `reference`.
  void record_sent(const std::string& reference, std::int64_t at_utc_ms, std::uint64_t count = 1);
  void record_retry(std::string notice);
  void record_set_aside(std::string notice);

  // Blocks until `pred` holds for the status, at most `timeout` of real time (an observer's wait,
  // for the console and tests; the relay's own time-outs run on its clock). Returns the last
  // value of `pred`.
  bool await(const std::function<bool(const CloudUploadSnapshot&)>& pred,
             std::chrono::milliseconds timeout) const;

 private:
  template <class Change>
  void change(Change&& change);

  const std::shared_ptr<runtime::EventBus> bus_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  CloudUploadSnapshot snapshot_;  // guarded by mutex_
};

}  // namespace pacenet::cloud
