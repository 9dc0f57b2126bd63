/*
 * Validates the connection settings once, at construction, and then applies them to each newly
 * opened session in the form its dialect understands.
 */
#include "core/connection_setup.h"

#include <Poco/Data/Session.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace pacenet::app {

using namespace Poco::Data::Keywords;

ConnectionSetup::ConnectionSetup(runtime::Millis busy_timeout, std::string synchronous)
    : busy_timeout_(busy_timeout), synchronous_(std::move(synchronous)) {
  std::transform(synchronous_.begin(), synchronous_.end(), synchronous_.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr std::array<std::string_view, 4> kLevels{"OFF", "NORMAL", "FULL", "EXTRA"};
  if (std::find(kLevels.begin(), kLevels.end(), synchronous_) == kLevels.end()) {
    throw std::invalid_argument("synchronous level '" + synchronous_ +
                                "' is not one of OFF, NORMAL, FULL, EXTRA");
  }
  if (busy_timeout_ < runtime::Millis::zero()) {
    throw std::invalid_argument("busy time-out must not be negative");
  }
}

void ConnectionSetup::on_open(Poco::Data::Session& session, SqlDialect dialect) {
  if (dialect == SqlDialect::kPostgres) {
    // PostgreSQL reads the bare number as milliseconds. Zero differs by dialect: here it means
    // waiting without limit, in SQLite not waiting at all.
    session << fmt::format("SET lock_timeout = {}", busy_timeout_.count()), now;
    return;
  }
  // The busy time-out first: switching to WAL needs a lock another process may hold briefly.
  int timeout = 0;
  session << fmt::format("PRAGMA busy_timeout = {}", busy_timeout_.count()), into(timeout), now;
  std::string mode;
  session << "PRAGMA journal_mode = WAL", into(mode), now;
  std::transform(mode.begin(), mode.end(), mode.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // SQLite reports a refused mode change by returning the mode still in force, not by an error, so
  // the answer has to be compared.
  if (mode != "wal") {
    throw DataSourceException("SQLite refused write-ahead logging (journal mode is '" + mode +
                              "')");
  }
  session << "PRAGMA foreign_keys = ON", now;
  session << "PRAGMA synchronous = " + synchronous_, now;
}

}  // namespace pacenet::app
