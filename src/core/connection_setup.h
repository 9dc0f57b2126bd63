#pragma once
// ConnectionSetup: the per-connection settings of the relay's database, applied by the pool to
// every connection it opens (a ConnectionInterceptor).
//
// SQLite: write-ahead logging (so that readers, the sqlite3 shell among them, never block the
// writer and a killed process loses no committed row), foreign keys on, a busy time-out so that a
// short lock held by another connection or process is waited out instead of failing, and the
// synchronous level (FULL: a commit is on disk when it returns). PostgreSQL: the same wait for a
// lock (lock_timeout).

#include <string>

#include "core/data_source.h"
#include "runtime/clock.h"

namespace pacenet::app {

class ConnectionSetup final : public ConnectionInterceptor {
 public:
  // `synchronous` is one of OFF, NORMAL, FULL, EXTRA; anything else throws std::invalid_argument.
  explicit ConnectionSetup(runtime::Millis busy_timeout = runtime::Millis(5'000),
                           std::string synchronous = "FULL");

  // Throws DataSourceException when SQLite does not take write-ahead logging (a file system
  // without shared memory, a read-only file).
  void on_open(Poco::Data::Session& session, SqlDialect dialect) override;

 private:
  runtime::Millis busy_timeout_;
  std::string synchronous_;
};

}  // namespace pacenet::app
