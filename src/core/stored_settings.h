#pragma once
// StoredSettings: the settings the relay keeps in its database (key → text rows of
// stored_setting), with typed reads. An absent key reads as none, so a caller can tell "never set"
// from any value; seed() gives a key its first value from the configuration without overwriting
// one an operator has changed since.
//
// Thread-safety: safe for concurrent use (each call borrows its own connection). Every method
// throws DataSourceException or Poco::Data exceptions when the database fails.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/data_source.h"
#include "runtime/clock.h"

namespace pacenet::app {

// A stored value that is not of the kind asked for.
class StoredSettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StoredSettings {
 public:
  // `data_source` must outlive this object.
  explicit StoredSettings(DataSource& data_source,
                          runtime::Clock& clock = runtime::SystemClock::instance());

  std::optional<std::string> get(const std::string& key);
  // "true" or "false"; any other stored text throws StoredSettingError naming the key.
  std::optional<bool> get_bool(const std::string& key);
  // A base-10 64-bit integer; any other stored text throws StoredSettingError naming the key.
  std::optional<std::int64_t> get_int(const std::string& key);

  // Inserts or replaces the value.
  void set(const std::string& key, const std::string& value);
  void set_bool(const std::string& key, bool value);
  void set_int(const std::string& key, std::int64_t value);
  // Stores `value` only when the key is absent; returns whether it did.
  bool seed(const std::string& key, const std::string& value);
  // Removes the key; returns whether it was there.
  bool remove(const std::string& key);

 private:
  DataSource& data_source_;
  runtime::Clock& clock_;
};

}  // namespace pacenet::app
