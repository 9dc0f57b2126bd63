/*
 * Turns the program's text settings into typed configuration and, from that, into a ready data
 * source. from_settings() overlays the given keys on the defaults and builds the data source
 * settings once as a check. The database address decides the rest: its prefix selects the
 * connector, and sqlite_file() yields a path only for SQLite. create_data_source() builds the
 * settings again, prepares directory and file for SQLite, and then makes the pool.
 */
#include "core/app_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>

#include "core/connection_setup.h"
#include "core/setting_value.h"

namespace pacenet::app {

namespace {

// compare() clips to the length of `text`, so a text shorter than the prefix just does not match.
bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The PostgreSQL connector splits its connect string at white space and cannot take quoted
// values, so a value with white space cannot be passed on.
std::string conninfo_value(const char* key, const std::string& value) {
  // The unsigned type matters: std::isspace is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  for (unsigned char c : value) {
    if (std::isspace(c)) {
      throw AppConfigError(std::string("setting ") + key +
                           ": white space cannot be passed to the PostgreSQL connector");
    }
  }
  return value;
}

}  // namespace

AppConfig AppConfig::from_settings(const std::map<std::string, std::string>& settings,
                                   const std::filesystem::path& database_dir) {
  AppConfig config;
  config.database_dir = database_dir;
  // Null means the key is not set, which leaves the default in place; a key set to an empty text
  // does replace it. The pointer refers into `settings`.
  auto value = [&](const char* key) -> const std::string* {
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  };
  if (auto* v = value(kWebEnabled)) config.web_enabled = setting_value::read_bool(kWebEnabled, *v);
  if (auto* v = value(kConsoleEnabled))
    config.console_enabled = setting_value::read_bool(kConsoleEnabled, *v);
  if (auto* v = value(kDatabaseAddress)) config.database_address = *v;
  if (auto* v = value(kDatabaseUser)) config.database_user = *v;
  if (auto* v = value(kDatabasePassword)) config.database_password = *v;
  if (auto* v = value(kBusyTimeout))
    config.busy_timeout = setting_value::read_millis(kBusyTimeout, *v);
  if (auto* v = value(kSynchronous)) config.synchronous = *v;
  // The result is thrown away; the call is made for its exceptions, so that a bad value fails
  // while settings are read and not at the first use of the database.
  config.data_source_settings();  // rejects a bad address or synchronous level now
  return config;
}

SettingDocs AppConfig::documented_keys() {
  // The documented defaults are taken from a default-constructed object, so they follow the values
  // in the class.
  const AppConfig defaults;
  return {
      {kWebEnabled, "true", "build and start the local web interface"},
      {kConsoleEnabled, "true", "build and start the operator console (local and SSH)"},
      {kDatabaseAddress, defaults.database_address,
       "sqlite:FILE (in database.dir when relative) or postgresql:CONNINFO"},
      {kDatabaseUser, defaults.database_user, "user name for a PostgreSQL server"},
      {kDatabasePassword, "", "password for a PostgreSQL server"},
      {kBusyTimeout, std::to_string(defaults.busy_timeout.count()),
       "how long a statement waits for a locked database"},
      {kSynchronous, defaults.synchronous, "SQLite synchronous level (FULL: on disk at commit)"},
  };
}

bool AppConfig::is_postgres() const { return starts_with(database_address, kPostgresPrefix); }

std::optional<std::filesystem::path> AppConfig::sqlite_file() const {
  if (!starts_with(database_address, kSqlitePrefix)) return std::nullopt;
  // With a database_dir of /data, "sqlite:relay.db" gives /data/relay.db, while
  // "sqlite:/tmp/relay.db" stays as it is.
  std::filesystem::path file = database_address.substr(std::string_view(kSqlitePrefix).size());
  return file.is_absolute() ? file : database_dir / file;
}

DataSourceSettings AppConfig::data_source_settings() const {
  // Works on a copy of `pool`, so repeated calls do not pile up interceptors.
  DataSourceSettings settings = pool;
  if (auto file = sqlite_file()) {
    // An address with nothing after the prefix resolves to the directory itself, whose path has no
    // file name.
    if (file->filename().empty()) {
      throw AppConfigError(std::string("setting ") + kDatabaseAddress + ": '" + database_address +
                           "' names no file");
    }
    settings.connector = kSqliteConnector;
    settings.connection_string = file->string();
  } else if (is_postgres()) {
    settings.connector = kPostgresConnector;
    // The user is appended to what follows the prefix: "host=db dbname=x" becomes "host=db
    // dbname=x user=NAME". The leading space separates the two.
    settings.connection_string = database_address.substr(std::string_view(kPostgresPrefix).size()) +
                                 " user=" + conninfo_value(kDatabaseUser, database_user);
    if (!database_password.empty()) {
      settings.connection_string +=
          " password=" + conninfo_value(kDatabasePassword, database_password);
    }
  } else {
    throw AppConfigError(std::string("setting ") + kDatabaseAddress + ": '" + database_address +
                         "' is neither sqlite:FILE nor postgresql:CONNINFO");
  }
  try {
    // Placed at the front, ahead of the interceptors that `pool` already carries.
    settings.interceptors.insert(settings.interceptors.begin(),
                                 std::make_shared<ConnectionSetup>(busy_timeout, synchronous));
  } catch (const std::invalid_argument& e) {
    throw AppConfigError(std::string("setting ") + kSynchronous + ": " + e.what());
  }
  return settings;
}

std::shared_ptr<DataSource> AppConfig::create_data_source(runtime::Clock& clock) const {
  // Comes first so that a bad setting throws before anything is made on disk.
  DataSourceSettings settings = data_source_settings();
  if (auto file = sqlite_file()) {
    std::error_code error;
    // A directory that is already there is not an error. PostgreSQL addresses skip this whole
    // block.
    std::filesystem::create_directories(file->parent_path(), error);
    if (error) {
      throw AppConfigError("database directory " + file->parent_path().string() +
                           " cannot be made: " + error.message());
    }
    // Made here, empty, so that it is the owner's only: it holds the stored login and every
    // record (SQLite gives its journal files the mode of the database file).
    const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return std::make_shared<DataSource>(std::move(settings), clock);
}

}  // namespace pacenet::app
