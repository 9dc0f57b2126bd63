#pragma once
// The relay's whole data path for the benchmarks, wired as the relay wires it: the fake timing
// device on loopback, a link session of the link manager that acknowledges a frame's records once
// they are committed, the link-data coordinator, the link data store over SQLite (WAL, synchronous
// FULL), and the upload side with the fake cloud behind the real WebSocket channel. Also the raw
// SQLite insert loop that the path is measured against: one row per transaction, the same
// durability, on the same disk.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_fixtures.h"
#include "cloud/link_data_store.h"
#include "timing/link/link_manager.h"
#include "timing/service/link_data_coordinator.h"

namespace pacenet::bench {

struct DevicePath {
  explicit DevicePath(bool upload_running = true,
                      tools::FakeTimingDeviceOptions device_options = {})
      : device(std::move(device_options)) {
    upload.settings.set_bool(cloud::CloudUploadWorker::kLoginRequiredKey, false);
    link_store = std::make_unique<cloud::LinkDataStore>(upload.store, upload.worker);

    timing::LinkManagerSettings link;
    link.session.acknowledge_after_storing = true;
    link.session.link.read_timeout = std::chrono::seconds(30);
    link.discovery.broadcast_address = "127.0.0.1";
    link.discovery.bind_address = "127.0.0.1";
    link.discovery.bind_port = 0;
    manager = std::make_unique<timing::LinkManager>(link);
    ready = std::make_unique<ReadyWatch>(manager->get_link_bus());
    timing::LinkDataCoordinatorSettings coordinator_settings;
    coordinator_settings.value_kind_code = 2;  // the fake device's value lists
    coordinator = std::make_unique<timing::LinkDataCoordinator>(
        manager->get_link_bus(), link_store.get(), nullptr, nullptr, nullptr,
        runtime::SystemClock::instance(), coordinator_settings);
    if (upload_running) upload.worker.start();
    session = manager->create_link_session("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"),
                                           device.port(), timing::LinkKind::kSecondKind);
    manager->register_session(session);
    session->connect();
    ready->await_ready(std::chrono::seconds(10));
  }

  ~DevicePath() {
    manager->stop();
    coordinator->stop();
    ready.reset();
    upload.worker.stop();
    link_store->stop();
    device.stop();
  }
  DevicePath(const DevicePath&) = delete;
  DevicePath& operator=(const DevicePath&) = delete;

  BenchDatabase database{"pacenet-path-bench-"};
  FakeCloudChannel cloud_channel{database.dir.path()};
  AlwaysReachable reachable;
  UploadSide upload{*database.pool, cloud_channel.channel, reachable};
  std::unique_ptr<cloud::LinkDataStore> link_store;
  std::unique_ptr<timing::LinkManager> manager;
  std::unique_ptr<ReadyWatch> ready;
  std::unique_ptr<timing::LinkDataCoordinator> coordinator;
  tools::FakeTimingDevice device;
  std::shared_ptr<timing::TimingLinkSession> session;
};

// Inserts rows into a table of its own in a file of `dir`, one transaction per row, WAL and
// synchronous FULL as the relay's store runs: what the disk allows one durable row at a time.
class RawSqliteInsertLoop {
 public:
  explicit RawSqliteInsertLoop(const std::filesystem::path& dir) {
    const std::string file = (dir / "raw-insert.db").string();
    check(sqlite3_open(file.c_str(), &db_), "open");
    check(sqlite3_exec(db_,
                       "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; "
                       "PRAGMA synchronous = FULL; CREATE TABLE IF NOT EXISTS raw "
                       "(id INTEGER PRIMARY KEY, created_ms INTEGER, body TEXT)",
                       nullptr, nullptr, nullptr),
          "set-up");
    check(sqlite3_prepare_v2(db_, "INSERT INTO raw (created_ms, body) VALUES (?, ?)", -1, &insert_,
                             nullptr),
          "prepare");
  }
  ~RawSqliteInsertLoop() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  RawSqliteInsertLoop(const RawSqliteInsertLoop&) = delete;
  RawSqliteInsertLoop& operator=(const RawSqliteInsertLoop&) = delete;

  // Inserts `rows` rows, each committed on its own; returns the seconds it took.
  double run(int rows) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) {
      sqlite3_bind_int64(insert_, 1, 1'700'000'000'000 + ++n_);
      sqlite3_bind_text(insert_, 2, "{\"value01\":1,\"text01\":\"runner\"}", -1, SQLITE_STATIC);
      check(sqlite3_step(insert_), "insert");
      sqlite3_reset(insert_);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  void check(int code, const char* what) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
      throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db_));
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::int64_t n_ = 0;
};

}  // namespace pacenet::bench
