/*
 * Runs the connection pool against real databases and watches, mostly through stats(), how it
 * lends, checks, trims and closes connections. A PooledConnection goes back to its pool when it is
 * destroyed, so the inner blocks in the tests decide when that happens. The PoolFixture tests put
 * the pool on a ManualClock: where another thread is involved, they wait with await_waiters()
 * until it sleeps on that clock and then advance it, so limits of 5, 30 and 60 seconds cost no
 * real time.
 */
#include "core/data_source.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "core/app_config.h"
#include "core/connection_setup.h"
#include "support/captured_log.h"
#include "support/store_backend.h"
#include "support/temp_dir.h"

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;
using namespace Poco::Data::Keywords;
using test::CapturedLog;
using test::TempDir;

// Real time, unlike that of the ManualClock: the bound on waiting for another thread to reach the
// clock, so that a stuck pool fails the test and does not hang it.
constexpr auto kRealDeadline = 10s;

// Creates a per-connection table, so that a test can break one connection's validation.
class MarkerTable final : public ConnectionInterceptor {
 public:
  // Runs again for a replacement connection, which therefore has a marker table of its own.
  void on_open(Poco::Data::Session& session, SqlDialect) override {
    session << "CREATE TEMP TABLE marker (x INTEGER)", now;
  }
};

DataSourceSettings sqlite_settings(const TempDir& dir) {
  DataSourceSettings settings;
  settings.connector = std::string(kSqliteConnector);
  settings.connection_string = (dir.path() / "pool.db").string();
  settings.interceptors.push_back(std::make_shared<ConnectionSetup>());
  return settings;
}

// Gives back an empty text if the command cannot be started and ignores its exit status. A caller
// that wants to see errors has to redirect them into the output, as the 2>&1 below does.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  ::pclose(pipe);
  return output;
}

TEST(DataSourceTest, SqliteConnectionsUseWalForeignKeysBusyTimeoutAndFullSync) {
  TempDir dir;
  DataSource pool(sqlite_settings(dir));
  PooledConnection connection = pool.borrow();
  std::string journal;
  int foreign_keys = 0;
  int busy_timeout = 0;
  int synchronous = 0;
  // SQLite keeps the WAL mode in the file, but the other three settings belong to a single
  // connection and have to be made on each one that is opened.
  connection.session() << "PRAGMA journal_mode", into(journal), now;
  connection.session() << "PRAGMA foreign_keys", into(foreign_keys), now;
  connection.session() << "PRAGMA busy_timeout", into(busy_timeout), now;
  connection.session() << "PRAGMA synchronous", into(synchronous), now;
  EXPECT_EQ(journal, "wal");
  EXPECT_EQ(foreign_keys, 1);
  EXPECT_EQ(busy_timeout, 5'000);
  EXPECT_EQ(synchronous, 2);  // FULL
  EXPECT_EQ(pool.stats().opened, 5u);
}

TEST(DataSourceTest, TheSqliteShellReadsTheFileWhileAWriteIsOpen) {
  TempDir dir;
  DataSource pool(sqlite_settings(dir));
  PooledConnection writer = pool.borrow();
  writer.session() << "CREATE TABLE t (x INTEGER)", now;
  writer.session() << "INSERT INTO t VALUES (1), (2)", now;
  // Rows 1 and 2 were committed by their own statement before this point, while row 3 belongs to
  // the open transaction. The shell must therefore count 2; its timeout of 0 makes it report a
  // lock at once, where waiting could hide it.
  WriteTransaction open_write(writer);
  writer.session() << "INSERT INTO t VALUES (3)", now;

  // Another process, while our write transaction holds the write lock: it sees the committed
  // rows at once instead of waiting or failing on a lock.
  const std::string output =
      run_command("sqlite3 -cmd '.timeout 0' " + (dir.path() / "pool.db").string() +
                  " 'SELECT count(*) FROM t' 2>&1");
  EXPECT_EQ(output, "2\n");
}

// The pools are locals of the test bodies, so they are gone before the clock they run on and the
// directory that holds their file.
struct PoolFixture : testing::Test {
  TempDir dir;
  runtime::ManualClock clock;

  // Two connections at most, so a third borrower has to wait. The tests take the one waiter on the
  // clock to be that borrower; an evictor sleeping on the same clock would be counted too, hence
  // the zero period.
  DataSourceSettings small_pool() {
    DataSourceSettings settings = sqlite_settings(dir);
    settings.initial_size = 1;
    settings.max_active = 2;
    settings.min_idle = 0;
    settings.evictor_period = runtime::Millis::zero();
    return settings;
  }
};

TEST_F(PoolFixture, ABorrowerWaitsForAConnectionToComeBack) {
  DataSource pool(small_pool(), clock);
  std::optional<PooledConnection> first(pool.borrow());
  PooledConnection second = pool.borrow();

  auto third = std::async(std::launch::async, [&] { return pool.borrow(); });
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  // One millisecond short of the 5,000 ms limit, so the borrower must still be waiting, which the
  // next line confirms before the connection is given back.
  clock.advance(4'999ms);
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  first.reset();  // gives it back
  PooledConnection got = third.get();
  // Two lent and two opened in total: the third borrower received the connection that came back,
  // not a new one.
  EXPECT_EQ(pool.stats().active, 2u);
  EXPECT_EQ(pool.stats().opened, 2u);
}

TEST_F(PoolFixture, ABorrowerGivesUpAfterFiveSeconds) {
  DataSource pool(small_pool(), clock);
  PooledConnection first = pool.borrow();
  PooledConnection second = pool.borrow();

  // borrow() blocks until the clock moves, so it needs a thread of its own; the future carries its
  // exception over to get() on this one.
  auto third = std::async(std::launch::async, [&] { return pool.borrow(); });
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  clock.advance(5'000ms);
  try {
    third.get();
    FAIL() << "borrow should have failed";
  } catch (const DataSourceException& e) {
    EXPECT_NE(std::string(e.what()).find("within 5000 ms"), std::string::npos) << e.what();
  }
}

TEST_F(PoolFixture, AConnectionFailingItsCheckIsClosedAndAnotherIsLent) {
  DataSourceSettings settings = small_pool();
  settings.interceptors.push_back(std::make_shared<MarkerTable>());
  settings.validation_query = "SELECT COUNT(*) FROM marker";
  DataSource pool(std::move(settings), clock);
  {
    PooledConnection connection = pool.borrow();
    // The connection itself still works after this, so only the validation query can reveal that
    // something is wrong with it.
    connection.session() << "DROP TABLE temp.marker", now;
  }
  // Checked at most once per 30 s: within that time the broken connection is lent unchecked.
  {
    PooledConnection connection = pool.borrow();
    int count = 0;
    // The inner parentheses make the statement a single macro argument despite its commas.
    EXPECT_ANY_THROW((connection.session() << "SELECT COUNT(*) FROM marker", into(count), now));
  }
  // Exactly 30 s makes the check due again: the query fails, the pool closes this connection and
  // opens another, whose own marker table is empty. The count of 0 replaces the -1 and proves that
  // the query ran.
  clock.advance(30'000ms);
  PooledConnection connection = pool.borrow();
  int count = -1;
  connection.session() << "SELECT COUNT(*) FROM marker", into(count), now;
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pool.stats().opened, 2u);
  EXPECT_EQ(pool.stats().closed, 1u);
}

TEST_F(PoolFixture, AtMostMaxIdleConnectionsAreKept) {
  DataSourceSettings settings = small_pool();
  settings.max_active = 4;
  settings.max_idle = 2;
  DataSource pool(std::move(settings), clock);
  {
    std::vector<PooledConnection> lent;
    // Kept in a vector so that four connections are out at once. When the block ends, two of them
    // fill the idle places and the other two are closed.
    for (int i = 0; i < 4; ++i) lent.push_back(pool.borrow());
  }
  EXPECT_EQ(pool.stats().idle, 2u);
  EXPECT_EQ(pool.stats().closed, 2u);
}

TEST_F(PoolFixture, ADiscardedConnectionIsClosedNotReturned) {
  DataSource pool(small_pool(), clock);
  {
    PooledConnection connection = pool.borrow();
    connection.discard();
  }
  EXPECT_EQ(pool.stats().idle, 0u);
  EXPECT_EQ(pool.stats().closed, 1u);
}

TEST_F(PoolFixture, TheEvictorClosesLongIdleConnectionsDownToTheMinimumAndRefillsIt) {
  DataSourceSettings settings = sqlite_settings(dir);
  settings.initial_size = 1;
  settings.min_idle = 2;
  settings.max_idle = 10;
  DataSource pool(std::move(settings), clock);
  {
    std::vector<PooledConnection> lent;
    for (int i = 0; i < 6; ++i) lent.push_back(pool.borrow());
  }
  ASSERT_EQ(pool.stats().idle, 6u);

  // The evictor must be asleep before the clock moves, or its 30 s could start from the later
  // time. The same call after an advance tells the test that the round is over and stats() has
  // settled.
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  clock.advance(29'999ms);
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  EXPECT_EQ(pool.stats().idle, 6u);
  clock.advance(1ms);  // the evictor's round: idle for 30 s now
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  // Six were idle long enough, but the minimum of 2 stops the closing after four.
  EXPECT_EQ(pool.stats().idle, 2u);

  // Below the minimum after a burst of borrowing that closed nothing: refilled on the next round.
  std::vector<PooledConnection> lent;
  lent.push_back(pool.borrow());
  lent.push_back(pool.borrow());
  // Both idle connections are lent, which leaves 0 against a minimum of 2. The round opens two
  // more, as lent connections do not count towards the minimum.
  clock.advance(30'000ms);
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  EXPECT_EQ(pool.stats().idle, 2u);
  EXPECT_EQ(pool.stats().active, 2u);
}

TEST_F(PoolFixture, AConnectionHeldOverSixtySecondsIsLoggedOnceAndLeftWithItsBorrower) {
  CapturedLog log("app.data_source");
  DataSourceSettings settings = sqlite_settings(dir);
  settings.initial_size = 1;
  settings.min_idle = 0;
  DataSource pool(std::move(settings), clock);
  PooledConnection held = pool.borrow();

  for (int round = 0; round < 2; ++round) {  // held 30 s, then exactly 60 s: not yet
    ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
    clock.advance(30'000ms);
  }
  ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  EXPECT_TRUE(log.texts(Poco::Message::PRIO_WARNING, "abandoned").empty());
  for (int round = 0; round < 2; ++round) {  // 90 s, 120 s
    clock.advance(30'000ms);
    ASSERT_TRUE(clock.await_waiters(1, kRealDeadline));
  }
  // Rounds at 90 s and 120 s both find the connection over the limit, yet there is one warning and
  // one count.
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "abandoned").size(), 1u);
  EXPECT_EQ(pool.stats().abandoned, 1u);

  // Still the borrower's: usable, and counted as lent until it comes back.
  int one = 0;
  held.session() << "SELECT 1", into(one), now;
  EXPECT_EQ(one, 1);
  EXPECT_EQ(pool.stats().active, 1u);
  { PooledConnection gone = std::move(held); }
  // Moving the connection into a local that ends at once returns it. It lands among the idle ones,
  // so being reported did not get it closed.
  EXPECT_EQ(pool.stats().active, 0u);
  EXPECT_EQ(pool.stats().idle, 1u);
}

TEST(DataSourceTest, ImpossibleSettingsAndAnUnopenableDatabaseAreRefused) {
  TempDir dir;
  DataSourceSettings too_many = sqlite_settings(dir);
  too_many.initial_size = 30;
  EXPECT_THROW(DataSource{too_many}, DataSourceException);

  DataSourceSettings unknown = sqlite_settings(dir);
  unknown.connector = "Oracle";
  EXPECT_THROW(DataSource{unknown}, DataSourceException);

  DataSourceSettings missing_dir = sqlite_settings(dir);
  // The constructor already opens connections, so a bad path fails here and not at the first
  // borrow. DataSource does not make missing directories; AppConfig::create_data_source() does.
  missing_dir.connection_string = (dir.path() / "no" / "such" / "dir" / "x.db").string();
  EXPECT_THROW(DataSource{missing_dir}, DataSourceException);
}

TEST(DataSourceTest, ClosedPoolRefusesBorrowsAndClosesReturnedConnections) {
  TempDir dir;
  DataSource pool(sqlite_settings(dir));
  std::optional<PooledConnection> lent(pool.borrow());
  pool.close();
  EXPECT_THROW(pool.borrow(), DataSourceException);
  // Read after close(), which may have closed idle connections itself; the difference of 1 is the
  // lent one, closed on its return.
  const auto closed_before = pool.stats().closed;
  lent.reset();
  EXPECT_EQ(pool.stats().closed, closed_before + 1);
  EXPECT_EQ(pool.stats().idle, 0u);
}

TEST(SqlForTest, PlaceholdersBecomeNumberedForPostgresOutsideQuotes) {
  // The quoted question mark is plain text and uses up no number, so the marker after it becomes
  // $2, not $3.
  EXPECT_EQ(sql_for(SqlDialect::kPostgres, "SELECT a FROM t WHERE a = ? AND b = '?' AND c = ?"),
            "SELECT a FROM t WHERE a = $1 AND b = '?' AND c = $2");
  EXPECT_EQ(sql_for(SqlDialect::kSqlite, "a = ? AND b = ?"), "a = ? AND b = ?");
}

TEST(DataSourceTest, PostgresPasswordNeverReachesTheLog) {
  test::BackendDatabase db(test::StoreBackend::kPostgres);
  if (!db.available()) GTEST_SKIP() << db.skip_reason();
  CapturedLog log("app.data_source");
  db.config().database_password = "s3cret";  // the test server trusts local sockets
  auto pool = db.open();
  PooledConnection connection = pool->borrow();
  EXPECT_EQ(connection.dialect(), SqlDialect::kPostgres);
  // Without this check an empty log would let the loop below pass without having looked at
  // anything.
  ASSERT_FALSE(log.messages().empty());
  for (const auto& message : log.messages()) {
    EXPECT_EQ(message.getText().find("s3cret"), std::string::npos) << message.getText();
  }
}

}  // namespace
}  // namespace pacenet::app
