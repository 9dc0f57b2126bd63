#include "app/core/schema_migration.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "app/core/database_server.h"
#include "app/core/stored_settings.h"
#include "support/captured_log.h"
#include "support/store_backend.h"

namespace pacenet::app {
namespace {

using namespace Poco::Data::Keywords;
using test::BackendDatabase;
using test::StoreBackend;

class SchemaMigrationTest : public testing::TestWithParam<StoreBackend> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<BackendDatabase>(GetParam());
    if (!db_->available()) GTEST_SKIP() << db_->skip_reason();
    pool_ = db_->open(runtime::SystemClock::instance(), /*migrate=*/false);
  }

  std::int64_t count(const std::string& sql) {
    PooledConnection connection = pool_->borrow();
    Poco::Int64 n = -1;
    connection.session() << sql, into(n), now;
    return n;
  }

  void execute(const std::string& sql) {
    PooledConnection connection = pool_->borrow();
    connection.session() << sql, now;
  }

  std::unique_ptr<BackendDatabase> db_;
  std::shared_ptr<DataSource> pool_;
};

TEST_P(SchemaMigrationTest, AFreshDatabaseGetsEveryStepOnceAndASecondRunChangesNothing) {
  SchemaMigration migration(*pool_);
  EXPECT_EQ(migration.current_version(), 0);
  EXPECT_EQ(migration.migrate(), SchemaMigration::latest_version());
  EXPECT_EQ(migration.migrate(), SchemaMigration::latest_version());
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_history"), SchemaMigration::latest_version());
  for (const char* table : {"stored_setting", "cloud_credential", "stored_record", "cloud_queue"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

// Data written at each earlier version survives the upgrade and reads through today's code.
TEST_P(SchemaMigrationTest, EveryEarlierVersionUpgradesKeepingItsRows) {
  for (int from = 1; from < SchemaMigration::latest_version(); ++from) {
    SCOPED_TRACE(from);
    auto db = std::make_unique<BackendDatabase>(GetParam());
    auto pool = db->open(runtime::SystemClock::instance(), /*migrate=*/false);
    SchemaMigration migration(*pool);
    ASSERT_EQ(migration.migrate(from), from);
    {
      PooledConnection connection = pool->borrow();
      connection.session() << "INSERT INTO stored_setting (setting_key, setting_value, "
                              "updated_ms) VALUES ('cloud.login.required', 'false', 1)",
          now;
      if (from >= 2) {
        connection.session()
            << "INSERT INTO cloud_queue (kind, status, created_ms, reference, updated_ms, "
               "number_a) VALUES ('COUNTED', 'NEW', 5, '42', 5, 3)",
            now;
      }
    }
    ASSERT_EQ(migration.migrate(), SchemaMigration::latest_version());
    StoredSettings settings(*pool);
    EXPECT_EQ(settings.get_bool("cloud.login.required"), false);
    if (from >= 2) {
      PooledConnection connection = pool->borrow();
      int attempts = -1;
      Poco::Nullable<std::string> failure("x");
      std::string reference;
      connection.session() << "SELECT reference, attempts, failure FROM cloud_queue",
          into(reference), into(attempts), into(failure), now;
      EXPECT_EQ(reference, "42");
      EXPECT_EQ(attempts, 0);
      EXPECT_TRUE(failure.isNull());
    }
  }
}

TEST_P(SchemaMigrationTest, ANewerDatabaseIsRefused) {
  SchemaMigration migration(*pool_);
  migration.migrate();
  execute("INSERT INTO schema_history (version, description, applied_ms) VALUES (99, 'x', 0)");
  try {
    migration.migrate();
    FAIL() << "a newer schema must be refused";
  } catch (const SchemaMigrationError& e) {
    EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
  }
}

TEST_P(SchemaMigrationTest, AFailingStepLeavesTheVersionBeforeIt) {
  SchemaMigration migration(*pool_);
  migration.migrate(1);
  execute("CREATE TABLE cloud_queue (x INTEGER)");  // step 2 will collide with it
  EXPECT_THROW(migration.migrate(), SchemaMigrationError);
  EXPECT_EQ(migration.current_version(), 1);
  // Step 2's first table went with its transaction.
  EXPECT_ANY_THROW(count("SELECT COUNT(*) FROM stored_record"));
}

TEST_P(SchemaMigrationTest, TwoRelaysStartingAtOnceApplyEachStepOnce) {
  auto other_pool = db_->open(runtime::SystemClock::instance(), /*migrate=*/false);
  auto run = [](DataSource* pool) { return SchemaMigration(*pool).migrate(); };
  auto first = std::async(std::launch::async, run, pool_.get());
  auto second = std::async(std::launch::async, run, other_pool.get());
  EXPECT_EQ(first.get(), SchemaMigration::latest_version());
  EXPECT_EQ(second.get(), SchemaMigration::latest_version());
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_history"), SchemaMigration::latest_version());
}

TEST_P(SchemaMigrationTest, TheDatabaseStartMigratesAndSaysWhereTheDataIs) {
  test::CapturedLog log("app.database");
  DatabaseServer server(db_->config(), pool_);
  EXPECT_EQ(server.start(), SchemaMigration::latest_version());
  const bool sqlite = GetParam() == StoreBackend::kSqlite;
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, sqlite ? "relay.db" : "PostgreSQL").size(),
            1u);
  server.stop();
  EXPECT_THROW(pool_->borrow(), DataSourceException);
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaMigrationTest, testing::ValuesIn(test::kStoreBackends),
                         test::store_backend_name);

}  // namespace
}  // namespace pacenet::app
