#pragma once
// DataSource: the pool of database connections through which the migration, the stored settings
// and the store services reach the relay's database. The same code runs on the embedded SQLite
// file and on a PostgreSQL server; the connector of the settings decides which, and
// PooledConnection::sql() turns the '?' placeholders that our statements use into the server's
// form.
//
// The pool opens `initial_size` connections at once, lends at most `max_active` at a time and
// keeps at most `max_idle` of the returned ones. A borrower waits at most `max_wait` for a free
// connection, then gets a DataSourceException. A connection is tested with the validation query
// when it is lent out, at most once per `validation_interval`; one that fails is closed and
// another is tried. An evictor thread wakes every `evictor_period`: it closes connections idle for
// `min_evictable_idle` or more (keeping `min_idle`), opens new ones up to `min_idle`, and logs
// each connection that has been held longer than `abandoned_after`. An abandoned connection is
// only logged, never taken back: its borrower may still be using it, and taking it away would let
// two threads share one session.
//
// Thread-safety: every method of DataSource may be called from any thread. A PooledConnection
// belongs to the thread that borrowed it.

#include <Poco/Data/Session.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::app {

class DataSourceException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SqlDialect { kSqlite, kPostgres };

// Poco::Data connector names.
inline constexpr std::string_view kSqliteConnector = "SQLite";
inline constexpr std::string_view kPostgresConnector = "PostgreSQL";

// Sees every connection the pool opens, before it is first lent out: the place for per-connection
// settings (the SQLite pragmas) and checks.
class ConnectionInterceptor {
 public:
  virtual ~ConnectionInterceptor() = default;
  // Runs on the thread that opens the connection. A throw closes the connection and fails the
  // borrow (or the pool's construction) with the exception's text.
  virtual void on_open(Poco::Data::Session& session, SqlDialect dialect) = 0;
};

struct DataSourceSettings {
  // "SQLite" (connection_string is the file path) or "PostgreSQL" (a libpq connect string).
  std::string connector{kSqliteConnector};
  std::string connection_string;
  // Opening one connection (whole seconds, at least one: the connectors count in seconds).
  runtime::Millis connect_timeout{5'000};
  std::string validation_query = "SELECT 1";
  runtime::Millis validation_interval{30'000};
  std::size_t initial_size = 5;
  std::size_t max_active = 20;
  std::size_t max_idle = 10;
  std::size_t min_idle = 5;
  runtime::Millis max_wait{5'000};
  // 0 runs no evictor thread.
  runtime::Millis evictor_period{30'000};
  runtime::Millis min_evictable_idle{30'000};
  runtime::Millis abandoned_after{60'000};
  // Run in this order on every new connection.
  std::vector<std::shared_ptr<ConnectionInterceptor>> interceptors;
};

// Counters of the pool, for the status and for tests.
struct DataSourceStats {
  std::size_t active = 0;  // lent out now
  std::size_t idle = 0;    // open and free now
  std::uint64_t opened = 0;
  std::uint64_t closed = 0;
  std::uint64_t abandoned = 0;  // connections logged as held too long
};

class DataSource;

// Lets this process's writers into an SQLite database one at a time, in the order they came.
// SQLite's own wait for its write lock polls with growing sleeps, so a thread that writes without
// pause (link data under load) can keep another writer (the upload worker marking rows sent) out
// until its busy time-out ends in "database is locked". Waiting here, in turn, a writer gets the
// file's lock at once. Re-entrant on one thread. Other processes still meet SQLite's busy wait.
class WriteGate {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;      // guarded by mutex_
  std::thread::id owner_;          // guarded by mutex_
  int depth_ = 0;                  // guarded by mutex_
};

// '?' placeholders, outside quoted text, as `dialect` writes them ($1, $2 … for PostgreSQL).
std::string sql_for(SqlDialect dialect, std::string_view text);

// One borrowed connection. Goes back to the pool when destroyed (or is closed, after discard()).
// Move-only; a moved-from object holds nothing.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Poco::Data::Session& session();
  SqlDialect dialect() const { return dialect_; }
  std::string sql(std::string_view text) const { return sql_for(dialect_, text); }

  // Closes the connection instead of returning it: for a failure that may have left it broken.
  void discard() { discard_ = true; }

  // Hold while a statement writes: the pool's WriteGate on SQLite, nothing on PostgreSQL (its own
  // row locks queue writers fairly).
  [[nodiscard]] std::unique_lock<WriteGate> write_lock();

 private:
  friend class DataSource;
  struct Slot;
  PooledConnection(DataSource* owner, std::shared_ptr<Slot> slot, SqlDialect dialect)
      : owner_(owner), slot_(std::move(slot)), dialect_(dialect) {}
  void release() noexcept;

  DataSource* owner_ = nullptr;
  std::shared_ptr<Slot> slot_;
  SqlDialect dialect_;
  bool discard_ = false;
};

// A write transaction on one connection: SQLite takes the write lock at BEGIN (so a transaction
// that reads before it writes cannot fail half-way on a lock), PostgreSQL a plain BEGIN. Rolled
// back when destroyed without commit().
class WriteTransaction {
 public:
  explicit WriteTransaction(PooledConnection& connection);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void commit();

 private:
  PooledConnection& connection_;
  std::unique_lock<WriteGate> gate_;  // taken before BEGIN, let go once the transaction ended
  bool open_ = true;
};

class DataSource {
 public:
  // Opens initial_size connections (running the interceptors) and starts the evictor. Throws
  // DataSourceException when the first connection cannot be opened or the settings are
  // impossible (no connector, max_active 0, initial or min idle above max_active).
  explicit DataSource(DataSourceSettings settings,
                      runtime::Clock& clock = runtime::SystemClock::instance());
  // close().
  ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  // A free connection, opened if needed. Waits up to max_wait on the pool's clock when all
  // max_active are lent out. Throws DataSourceException when none becomes free in time, when a new
  // connection cannot be opened, or after close().
  PooledConnection borrow();

  SqlDialect dialect() const { return dialect_; }
  const DataSourceSettings& settings() const { return settings_; }
  DataSourceStats stats() const;

  // Stops the evictor and closes the idle connections; connections still lent out are closed as
  // they come back, and later borrows throw. Safe to call more than once.
  void close();

 private:
  friend class PooledConnection;
  using SlotPtr = std::shared_ptr<PooledConnection::Slot>;

  SlotPtr open_slot();
  bool validate(PooledConnection::Slot& slot);
  void give_back(const SlotPtr& slot, bool discard) noexcept;
  void close_slot(const SlotPtr& slot) noexcept;
  void evictor_loop(std::stop_token stop);
  void evict_once();

  const DataSourceSettings settings_;
  const SqlDialect dialect_;
  runtime::Clock& clock_;
  Poco::Logger& log_;

  WriteGate write_gate_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // a connection came back or a place became free
  std::list<SlotPtr> idle_;              // guarded by mutex_; most recently returned first
  std::list<SlotPtr> lent_;              // guarded by mutex_
  std::size_t opening_ = 0;              // guarded by mutex_; places taken by opens under way
  bool closed_ = false;                  // guarded by mutex_
  DataSourceStats counters_;             // guarded by mutex_ (active and idle unused)

  std::mutex evictor_mutex_;
  std::condition_variable_any evictor_wake_;  // stop requested; guarded by evictor_mutex_
  std::jthread evictor_;                      // last: it uses everything above
};

}  // namespace pacenet::app
