#pragma once
// What the whole-program tests share: a fresh directory per test with the relay's configuration
// and database directories (not made: the relay's first start makes them), a fake cloud service
// on an ephemeral port whose CA the relay trusts, the relay's command line for all of that, and
// direct access to the relay's database for putting rows in the queue and reading them back.

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_queue_service.h"
#include "cloud/timing_store_service.h"
#include "core/app_config.h"
#include "core/cloud_queue_entity.h"
#include "core/schema_migration.h"
#include "e2e/relay_process.h"
#include "fake_cloud/fake_cloud.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace pacenet::test {

using namespace std::chrono_literals;

// How long a test waits for something the relay should do at once.
constexpr auto kDeadline = 30s;
constexpr const char* kRunning = "PacenetRelay is running";
constexpr const char* kStopped = "PacenetRelay stopped";
constexpr const char* kAlreadyRunning = "PacenetRelay is already running";

class RelayFixture : public ::testing::Test {
 protected:
  // The fake cloud listens from the start, so that its port is known; a test that wants it away
  // calls cloud_.refuse() (and cloud_.start() to bring it back on the same port, which is why
  // that port is a reserved one: an ephemeral one could be taken while the cloud is away).
  RelayFixture() : cloud_(cloud_options(dir_.path(), cloud_port_.port())) { cloud_.start(); }

  static tools::FakeCloudOptions cloud_options(const std::filesystem::path& dir,
                                               std::uint16_t port) {
    tools::FakeCloudOptions options;
    options.port = port;
    options.dir = dir / "cloud";
    std::filesystem::create_directories(options.dir);
    return options;
  }

  std::filesystem::path config_dir() const { return dir_.path() / "config"; }
  std::filesystem::path database_dir() const { return dir_.path() / "database"; }

  // The relay's command line: everything in the test's directory, short pauses.
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {
        "--headless",
        "--config.dir=" + config_dir().string(),
        "--database.dir=" + database_dir().string(),
        "--relay.logs.dir=" + (dir_.path() / "logs").string(),
        "--relay.instance.port=" + instance_port_.text(),
        "--relay.shutdown.pause.ms=0",
        "--cloud.base.url=" + cloud_.base_url(),
        "--cloud.socket.address=" + cloud_.socket_url(),
        "--cloud.ca.file=" + cloud_.ca_file().string(),
        "--cloud.login.required=false",
        "--cloud.reachability.period.ms=200",
        "--cloud.upload.backoff.first.ms=100",
        "--cloud.upload.backoff.max.ms=200",
        "--cloud.socket.timeout.ms=3000",
        "--ssh.port=0",
        "--web.port=0",
        "--web.dir=" + std::string(PACENET_SOURCE_DIR) + "/web",
    };
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  std::unique_ptr<RelayProcess> start_relay(std::vector<std::string> extra = {}) {
    auto relay = std::make_unique<RelayProcess>(args(std::move(extra)));
    EXPECT_TRUE(relay->await_output(kRunning, kDeadline)) << relay->output();
    return relay;
  }

  // Ends the relay with SIGTERM and expects a clean exit.
  void stop_relay(RelayProcess& relay) {
    relay.signal(SIGTERM);
    EXPECT_EQ(relay.wait_exit(kDeadline), 0) << relay.output();
    EXPECT_NE(relay.output().find(kStopped), std::string::npos) << relay.output();
  }

  // --- the relay's database, opened only while the relay does not run

  std::shared_ptr<app::DataSource> open_database() {
    auto config = app::AppConfig::from_settings({}, database_dir());
    config.pool.evictor_period = runtime::Millis(0);
    config.pool.initial_size = 1;
    config.pool.min_idle = 1;
    auto pool = config.create_data_source();
    app::SchemaMigration(*pool).migrate();
    return pool;
  }

  // Stores `count` records and queues one RECORD row for each; returns the row ids.
  std::vector<std::int64_t> queue_records(int count) {
    auto pool = open_database();
    cloud::TimingStoreService store(*pool);
    cloud::CloudQueueService queue(*pool);
    std::vector<std::int64_t> ids;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (int i = 1; i <= count; ++i) {
      app::StoredRecord record;
      record.record_id = 1000 + i;
      record.created_utc_ms = now;
      record.body = nlohmann::json{{"rowKey", record.record_id}}.dump();
      store.save(record);
      ids.push_back(queue.save(app::CloudQueueEntity::record(record, record.record_id, now)).id);
    }
    return ids;
  }

  // How many queue rows have `status`.
  std::int64_t rows_with(app::CloudQueueStatus status) {
    auto pool = open_database();
    return cloud::CloudQueueService(*pool).count({status});
  }

  // The queue ids of the transfers the fake cloud received, in order.
  std::vector<std::int64_t> received_queue_ids() const {
    std::vector<std::int64_t> ids;
    for (const auto& frame : cloud_.frames()) {
      const auto json = nlohmann::json::parse(frame, nullptr, false);
      if (json.is_object() && json.contains("queueId")) ids.push_back(json["queueId"]);
    }
    return ids;
  }

  TempDir dir_;
  const FixedPort cloud_port_;
  tools::FakeCloud cloud_;
  const FixedPort instance_port_;
};

}  // namespace pacenet::test
