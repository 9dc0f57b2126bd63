#pragma once
// SchemaMigration: brings the relay's database to the schema this program uses. Each step of the
// schema's history has a version number; the versions applied so far are rows of schema_history,
// so a database of any earlier version (0: empty) is upgraded by running the steps it lacks, in
// order, each in its own transaction together with its history row. Running it again on a current
// database changes nothing, and two relays starting at once on one database apply each step once
// (the step's transaction holds the write lock while it re-reads the version).
//
// A database whose version is newer than this program knows is refused: an older relay must not
// write rows a newer schema does not expect.
//
// Thread-safety: migrate() may run from several threads or processes at once; see above.

#include <stdexcept>
#include <string>
#include <vector>

#include "core/data_source.h"
#include "runtime/clock.h"

namespace pacenet::app {

class SchemaMigrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MigrationStep {
  int version = 0;
  std::string description;
  std::vector<std::string> sqlite;    // statements for SQLite
  std::vector<std::string> postgres;  // the same for PostgreSQL
};

class SchemaMigration {
 public:
  // The schema's history, oldest first; versions 1, 2, 3 … without gaps.
  static const std::vector<MigrationStep>& steps();
  static int latest_version();

  // `data_source` must outlive this object.
  explicit SchemaMigration(DataSource& data_source,
                           runtime::Clock& clock = runtime::SystemClock::instance());

  // The highest version applied; 0 for a database without schema history.
  int current_version();

  // Applies the missing steps up to `target` and returns the version reached. Throws
  // SchemaMigrationError (naming the step and the cause) when a step fails, which leaves the
  // database at the version before that step, and when the database is newer than
  // latest_version(). REQUIRES: 0 <= target <= latest_version().
  int migrate(int target = latest_version());

 private:
  DataSource& data_source_;
  runtime::Clock& clock_;
};

}  // namespace pacenet::app
