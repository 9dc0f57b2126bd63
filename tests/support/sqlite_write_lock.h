#pragma once
// SqliteWriteLock: a second connection to a database file that holds its write lock, as another
// process would, until release() or the end of its scope.

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

#include <filesystem>

namespace pacenet::test {

class SqliteWriteLock {
 public:
  explicit SqliteWriteLock(const std::filesystem::path& file) : session_(open(file)) {
    using namespace Poco::Data::Keywords;
    session_ << "BEGIN IMMEDIATE", now;
  }
  SqliteWriteLock(const SqliteWriteLock&) = delete;
  SqliteWriteLock& operator=(const SqliteWriteLock&) = delete;
  ~SqliteWriteLock() { release(); }

  void release() {
    using namespace Poco::Data::Keywords;
    if (held_) session_ << "ROLLBACK", now;
    held_ = false;
  }

 private:
  static Poco::Data::Session open(const std::filesystem::path& file) {
    Poco::Data::SQLite::Connector::registerConnector();
    return Poco::Data::Session("SQLite", file.string());
  }

  Poco::Data::Session session_;
  bool held_ = true;
};

}  // namespace pacenet::test
