/*
 * Reads and writes text settings as rows of one table, with each call borrowing a connection for
 * its own length. The typed getters parse what get() returns and the typed setters format a value
 * for set(), so the text form is decided here alone. Methods that change a row take the
 * connection's write lock before executing their statement; get() does not.
 */
#include "core/stored_settings.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>

#include <charconv>
#include <system_error>

namespace pacenet::app {

using namespace Poco::Data::Keywords;

StoredSettings::StoredSettings(DataSource& data_source, runtime::Clock& clock)
    : data_source_(data_source), clock_(clock) {}

std::optional<std::string> StoredSettings::get(const std::string& key) {
  PooledConnection connection = data_source_.borrow();
  std::vector<std::string> values;
  // use() binds by reference, so the copy has to live until the statement has run; `now` runs it
  // within this expression.
  std::string k = key;
  connection.session() << connection.sql(
      "SELECT setting_value FROM stored_setting WHERE setting_key = ?"),
      use(k), into(values), now;
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::optional<bool> StoredSettings::get_bool(const std::string& key) {
  auto value = get(key);
  if (!value) return std::nullopt;
  if (*value == "true") return true;
  if (*value == "false") return false;
  throw StoredSettingError("stored setting " + key + ": '" + *value + "' is not true or false");
}

std::optional<std::int64_t> StoredSettings::get_int(const std::string& key) {
  auto value = get(key);
  if (!value) return std::nullopt;
  std::int64_t number = 0;
  const char* end = value->data() + value->size();
  const auto [stop, error] = std::from_chars(value->data(), end, number);
  // Needs the whole text to be the number: "12x" stops at the x, empty text gives an error code,
  // and so does a value beyond 64 bits.
  if (error != std::errc() || stop != end) {
    throw StoredSettingError("stored setting " + key + ": '" + *value + "' is not an integer");
  }
  return number;
}

void StoredSettings::set(const std::string& key, const std::string& value) {
  PooledConnection connection = data_source_.borrow();
  std::string k = key;
  std::string v = value;
  Poco::Int64 updated = clock_.now_utc_ms();
  // Declared after the connection, so it is destroyed first and the lock is released while the
  // connection is still held.
  const auto write = connection.write_lock();
  connection.session() << connection.sql(
      "INSERT INTO stored_setting (setting_key, setting_value, updated_ms) "
      "VALUES (?, ?, ?) ON CONFLICT (setting_key) DO UPDATE SET "
      "setting_value = excluded.setting_value, "
      "updated_ms = excluded.updated_ms"),
      use(k), use(v), use(updated), now;
}

// Writes exactly the two words get_bool() accepts.
void StoredSettings::set_bool(const std::string& key, bool value) {
  set(key, value ? "true" : "false");
}

void StoredSettings::set_int(const std::string& key, std::int64_t value) {
  set(key, std::to_string(value));
}

// The insert itself tests for the key: on a conflict it does nothing and affects no row. A
// separate look-up followed by an insert would leave a gap in which another writer could store the
// key.
bool StoredSettings::seed(const std::string& key, const std::string& value) {
  PooledConnection connection = data_source_.borrow();
  std::string k = key;
  std::string v = value;
  Poco::Int64 updated = clock_.now_utc_ms();
  const auto write = connection.write_lock();
  Poco::Data::Statement insert(connection.session());
  insert << connection.sql(
      "INSERT INTO stored_setting (setting_key, setting_value, updated_ms) "
      "VALUES (?, ?, ?) ON CONFLICT (setting_key) DO NOTHING"),
      use(k), use(v), use(updated);
  // There is no `now` above, because execute() is what returns the number of rows: 1 when
  // inserted, 0 when the key was already there.
  return insert.execute() > 0;
}

bool StoredSettings::remove(const std::string& key) {
  PooledConnection connection = data_source_.borrow();
  std::string k = key;
  const auto write = connection.write_lock();
  Poco::Data::Statement erase(connection.session());
  erase << connection.sql("DELETE FROM stored_setting WHERE setting_key = ?"), use(k);
  // The row count tells a removed key from one that was absent.
  return erase.execute() > 0;
}

}  // namespace pacenet::app
