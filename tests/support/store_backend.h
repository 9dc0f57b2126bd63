#pragma once
// The two databases the store code runs on, for tests that run once per back-end: a fresh SQLite
// file in a temporary directory, or a fresh database on the test program's one throwaway
// PostgreSQL server (started on first use, stopped when the program ends).
//
// Use: INSTANTIATE_TEST_SUITE_P(..., testing::ValuesIn(kStoreBackends), store_backend_name) and in
// SetUp: `db_ = std::make_unique<BackendDatabase>(GetParam()); if (!db_->available())
// GTEST_SKIP() << db_->skip_reason();`.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "core/app_config.h"
#include "core/data_source.h"
#include "core/schema_migration.h"
#include "runtime/clock.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace pacenet::test {

enum class StoreBackend { kSqlite, kPostgres };

inline constexpr std::array<StoreBackend, 2> kStoreBackends{StoreBackend::kSqlite,
                                                            StoreBackend::kPostgres};

inline std::string store_backend_name(const testing::TestParamInfo<StoreBackend>& info) {
  return info.param == StoreBackend::kSqlite ? "Sqlite" : "Postgres";
}

// The program's one PostgreSQL server.
inline PostgresServer& shared_postgres() {
  static PostgresServer server;
  return server;
}

class BackendDatabase {
 public:
  explicit BackendDatabase(StoreBackend backend) : backend_(backend) {
    config_.database_dir = dir_.path();
    if (backend == StoreBackend::kSqlite) {
      config_.database_address = "sqlite:relay.db";
      return;
    }
    PostgresServer& server = shared_postgres();
    if (!server.started()) {
      skip_reason_ = server.skip_reason();
      return;
    }
    config_.database_address = "postgresql:" + server.connect_string(server.create_database());
    config_.database_user = "postgres";
  }

  bool available() const { return skip_reason_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  StoreBackend backend() const { return backend_; }
  app::AppConfig& config() { return config_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A pool on this database; migrated to the latest schema unless told otherwise.
  std::shared_ptr<app::DataSource> open(runtime::Clock& clock = runtime::SystemClock::instance(),
                                        bool migrate = true) {
    auto data_source = config_.create_data_source(clock);
    if (migrate) app::SchemaMigration(*data_source, clock).migrate();
    return data_source;
  }

 private:
  StoreBackend backend_;
  TempDir dir_;
  app::AppConfig config_;
  std::string skip_reason_;
};

}  // namespace pacenet::test
