/*
 * Runs the schema migration on a real database of every listed backend and checks what it leaves
 * behind. Set-up opens a pool with migration switched off, so a test starts at version 0 and
 * decides itself how far to migrate. The results are read back through plain SQL, the backend's
 * own index catalogue and StoredSettings. Covered are a fresh run with a repeat, upgrades from
 * earlier versions, a schema newer than the code, a failing step, two runs at once and the
 * migration made by DatabaseServer::start.
 */
#include "core/schema_migration.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "core/database_server.h"
#include "core/stored_settings.h"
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
    // A skip in SetUp returns at once and keeps the test body from running, so no test meets the
    // null pool_.
    if (!db_->available()) GTEST_SKIP() << db_->skip_reason();
    pool_ = db_->open(runtime::SystemClock::instance(), /*migrate=*/false);
  }

  // Starts at -1, which no COUNT(*) yields, so a result that was not written cannot pass for an
  // empty table. A missing table makes the statement throw, which the failing-step test relies on.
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

  // The columns of index `name` on `table`, in order and ", "-separated; "" when it is missing.
  std::string index_columns(DataSource& pool, std::string table, std::string name) {
    // use() binds to variables by reference, which is why table and name are parameters taken by
    // value and not temporaries.
    PooledConnection connection = pool.borrow();
    std::vector<std::string> columns;
    if (GetParam() == StoreBackend::kSqlite) {
      std::vector<std::string> tables;
      connection.session()
          << "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?",
          use(name), into(tables), now;
      // Comparing the whole list rejects a missing index and one of the same name on another table
      // alike.
      if (tables != std::vector<std::string>{table}) return "";
      // Each row is one indexed column and seqno its position. The order matters, since an index
      // on (a, b) does not serve a lookup by b alone.
      connection.session() << "SELECT name FROM pragma_index_info(?) ORDER BY seqno", use(name),
          into(columns), now;
    } else {
      // "CREATE INDEX name ON public.table USING btree (a, b)"
      std::vector<std::string> definitions;
      connection.session() << connection.sql(
          "SELECT indexdef FROM pg_indexes WHERE tablename = ? AND indexname = ?"),
          use(table), use(name), into(definitions), now;
      if (definitions.size() != 1) return "";
      const std::string& definition = definitions.front();
      // The text between the last pair of parentheses is the column list: in "btree (a, b)" close
      // - open is 5, so the 4 characters "a, b" are returned.
      const std::size_t open = definition.rfind('(');
      const std::size_t close = definition.rfind(')');
      // "?" equals no expected column list and differs from the "" of a missing index, so the
      // failure output tells the two apart.
      if (open == std::string::npos || close == std::string::npos || close < open) return "?";
      return definition.substr(open + 1, close - open - 1);
    }
    std::string joined;
    // Joins {"kind", "first_key"} to "kind, first_key", the form PostgreSQL prints, so one
    // expected table serves both backends.
    for (const std::string& column : columns) joined += (joined.empty() ? "" : ", ") + column;
    return joined;
  }

  // Every index of the current schema is there, on the columns its queries look up.
  void expect_current_indexes(DataSource& pool) {
    struct Index {
      const char* table;
      const char* name;
      const char* columns;
    };
    const Index indexes[] = {
        {"stored_record", "stored_record_first_key", "kind, first_key"},
        {"stored_record", "stored_record_second_key", "kind, second_key"},
        {"stored_record", "stored_record_parent", "parent_id"},
        {"cloud_queue", "cloud_queue_reference", "kind, reference"},
        // The upload worker's page read (status IN (...) ORDER BY id) skips the sent rows by it.
        {"cloud_queue", "cloud_queue_status", "status, id"},
    };
    for (const Index& index : indexes) {
      EXPECT_EQ(index_columns(pool, index.table, index.name), index.columns) << index.name;
    }
  }

  // Members are destroyed in reverse order, so the fixture lets go of the pool before the database
  // behind it.
  std::unique_ptr<BackendDatabase> db_;
  std::shared_ptr<DataSource> pool_;
};

TEST_P(SchemaMigrationTest, AFreshDatabaseGetsEveryStepOnceAndASecondRunChangesNothing) {
  SchemaMigration migration(*pool_);
  EXPECT_EQ(migration.current_version(), 0);
  EXPECT_EQ(migration.migrate(), SchemaMigration::latest_version());
  EXPECT_EQ(migration.migrate(), SchemaMigration::latest_version());
  // One history row per version: the count would be higher if the second run had recorded a step
  // again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_history"), SchemaMigration::latest_version());
  for (const char* table : {"stored_setting", "cloud_credential", "stored_record", "cloud_queue"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  expect_current_indexes(*pool_);
}

// Data written at each earlier version survives the upgrade and reads through today's code.
TEST_P(SchemaMigrationTest, EveryEarlierVersionUpgradesKeepingItsRows) {
  // Starts at 1 because the test above covers the way up from an empty database.
  for (int from = 1; from < SchemaMigration::latest_version(); ++from) {
    SCOPED_TRACE(from);
    // Each round needs a database of its own, as the round before left its one at the latest
    // version.
    auto db = std::make_unique<BackendDatabase>(GetParam());
    auto pool = db->open(runtime::SystemClock::instance(), /*migrate=*/false);
    SchemaMigration migration(*pool);
    ASSERT_EQ(migration.migrate(from), from);
    {
      PooledConnection connection = pool->borrow();
      // Plain SQL names just the columns present at version `from`; today's classes may expect
      // later ones.
      connection.session() << "INSERT INTO stored_setting (setting_key, setting_value, "
                              "updated_ms) VALUES ('cloud.login.required', 'false', 1)",
          now;
      // cloud_queue is created by step 2, so a database at version 1 has no such table to fill.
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
      // The starting values -1 and "x" differ from the expected 0 and null, so a column that was
      // never read fails the checks. The insert above gave neither attempts nor failure.
      int attempts = -1;
      Poco::Nullable<std::string> failure("x");
      std::string reference;
      connection.session() << "SELECT reference, attempts, failure FROM cloud_queue",
          into(reference), into(attempts), into(failure), now;
      EXPECT_EQ(reference, "42");
      EXPECT_EQ(attempts, 0);
      EXPECT_TRUE(failure.isNull());
    }
    expect_current_indexes(*pool);
  }
}

TEST_P(SchemaMigrationTest, ANewerDatabaseIsRefused) {
  SchemaMigration migration(*pool_);
  migration.migrate();
  // Has the effect of a newer schema only while latest_version() is below 99.
  execute("INSERT INTO schema_history (version, description, applied_ms) VALUES (99, 'x', 0)");
  try {
    migration.migrate();
    FAIL() << "a newer schema must be refused";
  } catch (const SchemaMigrationError& e) {
    EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
  }
}

// Steps commit one by one: step 1 stays in place when step 2 fails. The last check has meaning
// because step 2 creates stored_record before it reaches the colliding cloud_queue.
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
  // A second pool on the same database keeps the two runs from sharing connections, as two
  // processes would.
  auto other_pool = db_->open(runtime::SystemClock::instance(), /*migrate=*/false);
  auto run = [](DataSource* pool) { return SchemaMigration(*pool).migrate(); };
  // Without std::launch::async the runs could be deferred to get() and follow one another. The
  // futures are declared after other_pool and wait in their destructors, so the raw pool pointers
  // outlast both threads.
  auto first = std::async(std::launch::async, run, pool_.get());
  auto second = std::async(std::launch::async, run, other_pool.get());
  EXPECT_EQ(first.get(), SchemaMigration::latest_version());
  EXPECT_EQ(second.get(), SchemaMigration::latest_version());
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_history"), SchemaMigration::latest_version());
}

TEST_P(SchemaMigrationTest, TheDatabaseStartMigratesAndSaysWhereTheDataIs) {
  // Capturing has to begin before start(), which writes the message counted below.
  test::CapturedLog log("app.database");
  DatabaseServer server(db_->config(), pool_);
  EXPECT_EQ(server.start(), SchemaMigration::latest_version());
  const bool sqlite = GetParam() == StoreBackend::kSqlite;
  EXPECT_EQ(log.texts(Poco::Message::PRIO_INFORMATION, sqlite ? "relay.db" : "PostgreSQL").size(),
            1u);
  server.stop();
  // The server was given this same pool, and stop() closes it for other holders too.
  EXPECT_THROW(pool_->borrow(), DataSourceException);
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaMigrationTest, testing::ValuesIn(test::kStoreBackends),
                         test::store_backend_name);

}  // namespace
}  // namespace pacenet::app
