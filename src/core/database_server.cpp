/*
 * Brings the schema up to date through the shared pool, then logs where the data lives; stopping
 * closes that same pool for its other holders too.
 */
#include "core/database_server.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "core/schema_migration.h"
#include "runtime/logging.h"

namespace pacenet::app {

DatabaseServer::DatabaseServer(AppConfig config, std::shared_ptr<DataSource> data_source,
                               runtime::Clock& clock)
    : config_(std::move(config)), data_source_(std::move(data_source)), clock_(clock) {}

// A throw from migrate() leaves before the log line, so a logged version is one that was reached.
int DatabaseServer::start() {
  SchemaMigration migration(*data_source_, clock_);
  const int version = migration.migrate();
  Poco::Logger& log = runtime::get_logger("app.database");
  if (auto file = config_.sqlite_file()) {
    log.information(
        fmt::format("Database: SQLite file {} (schema version {}); it is local to this machine",
                    file->string(), version));
  } else {
    log.information(fmt::format("Database: PostgreSQL server (schema version {})", version));
  }
  return version;
}

// Other owners keep a valid object, but their later borrows throw.
void DatabaseServer::stop() { data_source_->close(); }

}  // namespace pacenet::app
