#pragma once
// What the upload tests share: the store (a real database of either back-end), the queue, the
// sender and the worker wired as the relay wires them, on a ManualClock; a channel that records
// the texts and can fail or block on command (for the worker's own logic) and the real WebSocket
// channel to a fake cloud (for the reliability tests).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud_channel_exception.h"
#include "cloud/cloud_connectivity.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_record_sender.h"
#include "cloud/cloud_text_channel.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/timing_store_service.h"
#include "core/credential_store.h"
#include "core/stored_settings.h"
#include "support/store_backend.h"

namespace pacenet::cloud {

using namespace std::chrono_literals;

// How long a test waits for something that should happen at once.
constexpr auto kUploadDeadline = 10s;

// Records every text it takes and every confirmation asked for; fails or blocks while told to.
class RecordingChannel final : public CloudTextChannel {
 public:
  void confirm_delivery() override {
    std::lock_guard lock(mutex_);
    ++confirms_;
    changed_.notify_all();
    const std::size_t from = std::exchange(confirmed_, texts_.size());
    if (confirm_failing_) throw std::runtime_error("no confirmation (test)");
    if (refused_.empty()) return;
    for (std::size_t i = from; i < texts_.size(); ++i) {
      if (texts_[i].find(refused_) != std::string::npos) {
        throw CloudChannelException("message too large (test)", true);
      }
    }
  }
  // The service refuses, as too large, every text that contains `part` (empty: none).
  void refuse_containing(std::string part) {
    std::lock_guard lock(mutex_);
    refused_ = std::move(part);
  }
  void fail_confirm(bool failing) {
    std::lock_guard lock(mutex_);
    confirm_failing_ = failing;
  }
  int confirms() const {
    std::lock_guard lock(mutex_);
    return confirms_;
  }

  void send_text(std::string_view text) override {
    std::unique_lock lock(mutex_);
    ++attempts_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !blocked_; });
    if (failing_) throw std::runtime_error("channel down (test)");
    texts_.emplace_back(text);
    changed_.notify_all();
  }

  void fail(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  void block(bool blocked) {
    {
      std::lock_guard lock(mutex_);
      blocked_ = blocked;
    }
    changed_.notify_all();
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  bool await_attempts(int count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kUploadDeadline, [&] { return attempts_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool failing_ = false;            // guarded by mutex_
  bool confirm_failing_ = false;    // guarded by mutex_
  std::string refused_;             // guarded by mutex_
  std::size_t confirmed_ = 0;       // guarded by mutex_; texts_ up to here were confirmed
  int confirms_ = 0;                // guarded by mutex_
  bool blocked_ = false;            // guarded by mutex_
  int attempts_ = 0;                // guarded by mutex_
  std::vector<std::string> texts_;  // guarded by mutex_
};

class SwitchConnectivity final : public CloudConnectivity {
 public:
  bool connected() const override { return on_.load(); }
  void set(bool on) { on_.store(on); }

 private:
  std::atomic<bool> on_{true};
};

// The queue ids of the transfers in `texts`, in order.
inline std::vector<std::int64_t> queue_ids(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> ids;
  for (const auto& text : texts) ids.push_back(nlohmann::json::parse(text).at("queueId"));
  return ids;
}

// The store and the upload side on one database; the worker is made by make_worker() so that a
// test can set stored settings first.
class UploadRig {
 public:
  explicit UploadRig(test::StoreBackend backend = test::StoreBackend::kSqlite) : db_(backend) {}

  bool available() const { return db_.available(); }
  const std::string& skip_reason() const { return db_.skip_reason(); }

  // Opens the pool (after the test changed config() if it wanted) and makes the services.
  void open(CloudTextChannel& channel, CloudConnectivity& connectivity) {
    pool_ = db_.open();
    settings_ = std::make_unique<app::StoredSettings>(*pool_, clock_);
    credentials_ = std::make_unique<app::CredentialStore>(*pool_, clock_);
    queue_ = std::make_unique<CloudQueueService>(*pool_);
    store_ = std::make_unique<TimingStoreService>(*pool_);
    sender_ = std::make_unique<CloudRecordSender>(*queue_, *store_, channel, status_, clock_);
    connectivity_ = &connectivity;
  }

  CloudUploadWorker& make_worker(CloudUploadWorkerSettings worker_settings = {}) {
    worker_ =
        std::make_unique<CloudUploadWorker>(*queue_, *settings_, *credentials_, *connectivity_,
                                            *sender_, status_, worker_settings, clock_);
    return *worker_;
  }

  // A stored record with a small JSON body, saved.
  app::StoredRecord stored(std::int64_t id,
                           app::StoredRecordKind kind = app::StoredRecordKind::kTimingRecord) {
    app::StoredRecord record;
    record.record_id = id;
    record.kind = kind;
    record.created_utc_ms = clock_.now_utc_ms();
    record.body = nlohmann::json{{"rowKey", id}}.dump();
    store_->save(record);
    return record;
  }

  bool await_sent(std::uint64_t count) {
    return status_.await([&](const CloudUploadSnapshot& s) { return s.sent_count >= count; },
                         kUploadDeadline);
  }

  app::CloudQueueStatus status_of(std::int64_t id) { return queue_->find(id).value().status; }

  std::int64_t waiting() {
    return queue_->count({app::CloudQueueStatus::kNew, app::CloudQueueStatus::kFirstRetry,
                          app::CloudQueueStatus::kSecondRetry});
  }

  test::BackendDatabase& db() { return db_; }
  runtime::ManualClock& clock() { return clock_; }
  app::DataSource& pool() { return *pool_; }
  app::StoredSettings& settings() { return *settings_; }
  app::CredentialStore& credentials() { return *credentials_; }
  CloudQueueService& queue() { return *queue_; }
  TimingStoreService& store() { return *store_; }
  CloudRecordSender& sender() { return *sender_; }
  CloudUploadStatus& status() { return status_; }
  CloudUploadWorker& worker() { return *worker_; }

 private:
  test::BackendDatabase db_;
  runtime::ManualClock clock_;
  std::shared_ptr<app::DataSource> pool_;
  std::unique_ptr<app::StoredSettings> settings_;
  std::unique_ptr<app::CredentialStore> credentials_;
  std::unique_ptr<CloudQueueService> queue_;
  std::unique_ptr<TimingStoreService> store_;
  CloudUploadStatus status_;
  std::unique_ptr<CloudRecordSender> sender_;
  CloudConnectivity* connectivity_ = nullptr;
  // Last: it runs on everything above.
  std::unique_ptr<CloudUploadWorker> worker_;
};

}  // namespace pacenet::cloud
