/*
 * Keeps one snapshot_ under mutex_ and tells others when it changes. Every setter goes through
 * change(), which alters the snapshot, wakes the threads in await() and publishes a copy on the
 * bus, if there is one.
 */
#include "cloud/cloud_upload_status.h"

#include "runtime/event_bus.h"

namespace pacenet::cloud {

CloudUploadStatus::CloudUploadStatus(std::shared_ptr<runtime::EventBus> bus)
    : bus_(std::move(bus)) {}

CloudUploadSnapshot CloudUploadStatus::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

template <class Change>
void CloudUploadStatus::change(Change&& change) {
  CloudUploadSnapshot now;
  {
    std::lock_guard lock(mutex_);
    change(snapshot_);
    now = snapshot_;
  }
  // The lock is released before notifying and publishing: a listener that calls snapshot() on this
  // thread would otherwise lock mutex_ a second time, which std::mutex does not allow.
  changed_.notify_all();
  if (bus_) bus_->publish(CloudUploadNotice{std::move(now)});
}

void CloudUploadStatus::set_state(UploadWorkerState state, std::string notice) {
  change([&](CloudUploadSnapshot& s) {
    s.state = state;
    s.notice = std::move(notice);
  });
}

void CloudUploadStatus::set_notice(std::string notice) {
  change([&](CloudUploadSnapshot& s) { s.notice = std::move(notice); });
}

void CloudUploadStatus::set_failed_passes(std::int32_t count) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged count is not published; the worker sets 0 after each normal pass, which would
    // otherwise send a notice every time.
    if (snapshot_.failed_passes == count) return;
  }
  change([&](CloudUploadSnapshot& s) { s.failed_passes = count; });
}

void CloudUploadStatus::record_sent(const std::string& reference, std::int64_t at_utc_ms,
                                    std::uint64_t count) {
  change([&](CloudUploadSnapshot& s) {
    // One call can cover several rows: with 10 sent so far, a count of 3 gives 13, and only the
    // last reference is kept.
    s.sent_count += count;
    s.last_sent_utc_ms = at_utc_ms;
    s.last_sent_reference = reference;
    s.notice = "uploading: record " + reference + " sent";
  });
}

void CloudUploadStatus::record_retry(std::string notice) {
  change([&](CloudUploadSnapshot& s) {
    ++s.retry_count;
    s.notice = std::move(notice);
  });
}

void CloudUploadStatus::record_set_aside(std::string notice) {
  change([&](CloudUploadSnapshot& s) {
    ++s.set_aside_count;
    s.notice = std::move(notice);
  });
}

bool CloudUploadStatus::await(const std::function<bool(const CloudUploadSnapshot&)>& pred,
                              std::chrono::milliseconds timeout) const {
  // The predicate runs with mutex_ held, so it must not call back into this object. It is checked
  // before any waiting, so a time-out of zero still gives an answer.
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pred(snapshot_); });
}

}  // namespace pacenet::cloud
