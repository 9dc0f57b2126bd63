#pragma once
// Parts the benchmark programs share: a temporary database, the upload side wired as in the relay,
// the fake cloud behind the real WebSocket channel, the wait for a link's handshake, and the
// device's record bursts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_record_sender.h"
#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_socket_text_channel.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/timing_store_service.h"
#include "core/app_config.h"
#include "core/credential_store.h"
#include "core/schema_migration.h"
#include "core/stored_settings.h"
#include "fake_cloud/fake_cloud.h"
#include "fake_timing_device/fake_timing_device.h"
#include "record_bursts.h"
#include "runtime/event_bus.h"
#include "timing/link/link_ready_event.h"

namespace pacenet::bench {

// A fresh directory under the system's temp directory, removed with everything in it.
class BenchDir {
 public:
  explicit BenchDir(const std::string& prefix) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            (prefix + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The relay's SQLite database in a BenchDir, migrated to the current schema.
struct BenchDatabase {
  explicit BenchDatabase(const std::string& prefix) : dir(prefix) {
    config.database_dir = dir.path();
    pool = config.create_data_source();
    app::SchemaMigration(*pool).migrate();
  }

  BenchDir dir;
  app::AppConfig config;
  std::shared_ptr<app::DataSource> pool;
};

struct NoChannel final : cloud::CloudTextChannel {
  void send_text(std::string_view) override {}
  void confirm_delivery() override {}
};
struct Offline final : cloud::CloudConnectivity {
  bool connected() const override { return false; }
};
struct AlwaysReachable final : cloud::CloudConnectivity {
  bool connected() const override { return true; }
};

// The upload side over `pool` as the relay wires it: stored settings and credential, queue,
// record store, sender and worker (not started). `pool`, `channel` and `connectivity` must outlive
// it.
struct UploadSide {
  UploadSide(app::DataSource& pool, cloud::CloudTextChannel& channel,
             cloud::CloudConnectivity& connectivity)
      : settings(pool),
        credentials(pool),
        queue(pool),
        store(pool),
        sender(queue, store, channel, status),
        worker(queue, settings, credentials, connectivity, sender, status) {}

  app::StoredSettings settings;
  app::CredentialStore credentials;
  cloud::CloudQueueService queue;
  cloud::TimingStoreService store;
  cloud::CloudUploadStatus status;
  cloud::CloudRecordSender sender;
  cloud::CloudUploadWorker worker;
};

// An upload side that never reaches a cloud: enqueued rows stay in the queue.
struct OfflineUploader {
  explicit OfflineUploader(app::DataSource& pool) : upload(pool, channel, offline) {}

  NoChannel channel;
  Offline offline;
  UploadSide upload;
};

// Counts the LinkReadyEvents of a link bus, so a benchmark can wait for a link's handshake.
class ReadyWatch {
 public:
  explicit ReadyWatch(runtime::EventBus& link_bus)
      : subscription_(
            link_bus.subscribe<timing::LinkReadyEvent>([this](const timing::LinkReadyEvent&) {
              std::lock_guard lock(mutex_);
              ready_ = true;
              changed_.notify_all();
            })) {}
  ~ReadyWatch() { subscription_.unsubscribe(); }
  ReadyWatch(const ReadyWatch&) = delete;
  ReadyWatch& operator=(const ReadyWatch&) = delete;

  // Throws when no handshake came within `timeout`.
  void await_ready(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return ready_; })) {
      throw std::runtime_error("no handshake with the fake device");
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;  // guarded by mutex_
  runtime::EventBus::Subscription subscription_;
};

// The fake cloud service (started) and the relay's WebSocket channel to it.
struct FakeCloudChannel {
  explicit FakeCloudChannel(const std::filesystem::path& dir)
      : fake_cloud([&] {
          tools::FakeCloudOptions options;
          options.dir = dir;
          return options;
        }()),
        holder([this] {
          fake_cloud.start();
          cloud::CloudSocketSettings settings;
          settings.address = fake_cloud.socket_url();
          settings.ca_file = fake_cloud.ca_file();
          return settings;
        }()),
        channel(holder) {}
  ~FakeCloudChannel() {
    holder.stop();
    fake_cloud.stop();
  }
  FakeCloudChannel(const FakeCloudChannel&) = delete;
  FakeCloudChannel& operator=(const FakeCloudChannel&) = delete;

  tools::FakeCloud fake_cloud;
  cloud::CloudSocketHolder holder;
  cloud::CloudSocketTextChannel channel;
};

}  // namespace pacenet::bench
