#pragma once
// LinkCommandBackend: the cloud side's answer to what the link command service needs from above
// the timing layer: the store's look-ups (TimingStoreService), the upload worker's queue
// (CloudUploadWorker) and the persisted link switch (StoredSettings). The application shell makes
// one and hands it to the service as its LinkRecordStore, LinkUploadQueue and LinkSettingsSource.
//
// Thread-safety: safe for concurrent use, as the three parts it forwards to are.

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/cloud_upload_worker.h"
#include "cloud/timing_store_service.h"
#include "core/stored_settings.h"
#include "timing/service/link_record_store.h"
#include "timing/service/link_settings_source.h"
#include "timing/service/link_upload_queue.h"

namespace pacenet::cloud {

class LinkCommandBackend final : public timing::LinkRecordStore,
                                 public timing::LinkUploadQueue,
                                 public timing::LinkSettingsSource {
 public:
  // Every reference must outlive this object.
  LinkCommandBackend(TimingStoreService& store, CloudUploadWorker& worker,
                     app::StoredSettings& settings)
      : store_(store), worker_(worker), settings_(settings) {}

  // LinkRecordStore.
  std::optional<timing::LinkStoredRecord> find(std::int64_t record_id) override;
  std::optional<timing::LinkStoredRecord> first_by_first_key(std::int64_t key) override;
  std::optional<timing::LinkStoredRecord> first_by_second_key(std::int64_t key) override;
  std::optional<std::int32_t> entry_count_of(std::int64_t record_id) override;
  std::optional<std::int64_t> newest_id() override;
  std::int64_t count() override { return store_.count(); }
  void set_current_id(std::int64_t record_id) override { store_.set_current_id(record_id); }
  void clear_current_id() override { store_.clear_current_id(); }
  bool exists(std::int64_t record_id) override { return store_.exists(record_id); }

  // LinkUploadQueue. The first two read the record from the store and throw std::runtime_error
  // when it is not there.
  timing::LinkQueuedEntry enqueue_record(std::int64_t record_id) override;
  timing::LinkQueuedEntry enqueue_by_first_key(std::int64_t record_id) override;
  timing::LinkQueuedEntry enqueue_counted(std::int64_t record_id, std::int32_t count) override;
  timing::LinkQueuedEntry enqueue_full(std::int64_t record_id, std::int32_t value) override;
  // No RECORD row of the record, or its newest one is FAILED.
  bool needs_record_upload(std::int64_t record_id) override;
  void notice_current_id(std::int64_t record_id) override { worker_.notice_current_id(record_id); }
  void notice_live_id(std::int64_t record_id) override { worker_.notice_live_id(record_id); }
  void start() override { worker_.start(); }
  void stop() override { worker_.stop(); }

  // LinkSettingsSource.
  std::optional<bool> get_bool(const std::string& key) override { return settings_.get_bool(key); }
  void set_bool(const std::string& key, bool value) override { settings_.set_bool(key, value); }

 private:
  app::StoredRecord stored(std::int64_t record_id);

  TimingStoreService& store_;
  CloudUploadWorker& worker_;
  app::StoredSettings& settings_;
};

}  // namespace pacenet::cloud
