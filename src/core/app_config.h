#pragma once
// AppConfig: the switches that decide which operator interfaces the start-up builds, and the
// settings of the relay's database connection. It makes the pooled data source that the database
// start, the migration and the store services share.
//
// The database address picks the database:
//   sqlite:FILE          the embedded SQLite file FILE, taken from the database directory when it
//                        is relative (the default, sqlite:pacenet-relay.db). The file is local: it
//                        is not served on the network; other programs on the machine may read it
//                        (sqlite3) while the relay runs.
//   postgresql:CONNINFO  a PostgreSQL server; CONNINFO is a libpq connect string
//                        ("host=db.local port=5432 dbname=relay"), to which the user name and
//                        password settings are added.
//
// Settings keys (relay.properties or --key=value) and their defaults are the kKey… constants and
// the member initialisers below.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/data_source.h"
#include "core/setting_doc.h"
#include "runtime/clock.h"

namespace pacenet::app {

class AppConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AppConfig {
  static constexpr const char* kWebEnabled = "web.enabled";
  static constexpr const char* kConsoleEnabled = "console.enabled";
  static constexpr const char* kDatabaseAddress = "database.address";
  static constexpr const char* kDatabaseUser = "database.user";
  static constexpr const char* kDatabasePassword = "database.password";
  static constexpr const char* kBusyTimeout = "database.busy.timeout.ms";
  static constexpr const char* kSynchronous = "database.synchronous";

  static constexpr const char* kSqlitePrefix = "sqlite:";
  static constexpr const char* kPostgresPrefix = "postgresql:";

  bool web_enabled = true;
  bool console_enabled = true;
  std::filesystem::path database_dir = "database";
  std::string database_address = "sqlite:pacenet-relay.db";
  std::string database_user = "pacenet";
  std::string database_password;
  runtime::Millis busy_timeout{5'000};
  std::string synchronous = "FULL";
  // Sizes and time-outs of the pool; connector, connection string and interceptors are filled in
  // by data_source_settings().
  DataSourceSettings pool;

  // Reads the keys above from `settings`, leaving the defaults for absent ones. Throws
  // AppConfigError naming the key for a value that is not of its kind (a boolean is true or
  // false, a time-out a whole number of milliseconds >= 0) and for an address of neither form.
  static AppConfig from_settings(const std::map<std::string, std::string>& settings,
                                 const std::filesystem::path& database_dir);
  // The keys above with their defaults, for --help and relay.properties.
  static SettingDocs documented_keys();

  bool is_postgres() const;
  // The SQLite file; none in PostgreSQL mode.
  std::optional<std::filesystem::path> sqlite_file() const;
  // The pool settings with the connector, the connection string and the connection set-up.
  // Throws AppConfigError for an address of neither form.
  DataSourceSettings data_source_settings() const;
  // A new pool with data_source_settings(); creates the database directory for a SQLite file.
  // Throws AppConfigError or DataSourceException.
  std::shared_ptr<DataSource> create_data_source(
      runtime::Clock& clock = runtime::SystemClock::instance()) const;
};

}  // namespace pacenet::app
