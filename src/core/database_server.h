#pragma once
// DatabaseServer: the start of the relay's database, which the shell runs before anything reads
// or writes stored data: it checks that the pooled data source reaches the database, brings the
// schema up to date (SchemaMigration) and logs where the data lives. stop() closes the pool at
// shutdown.
//
// Thread-safety: start() and stop() are called by the shell's thread; the pool they hand out is
// safe for concurrent use.

#include <memory>

#include "core/app_config.h"
#include "core/data_source.h"
#include "runtime/clock.h"

namespace pacenet::app {

class DatabaseServer {
 public:
  // `data_source` is the pool the container made with config.create_data_source().
  DatabaseServer(AppConfig config, std::shared_ptr<DataSource> data_source,
                 runtime::Clock& clock = runtime::SystemClock::instance());

  // Migrates the schema; returns the schema version reached. Throws SchemaMigrationError or
  // DataSourceException (the start must stop then: nothing may use a database it cannot trust).
  int start();
  // Closes the pool. Safe to call more than once.
  void stop();

  DataSource& data_source() { return *data_source_; }

 private:
  AppConfig config_;
  std::shared_ptr<DataSource> data_source_;
  runtime::Clock& clock_;
};

}  // namespace pacenet::app
