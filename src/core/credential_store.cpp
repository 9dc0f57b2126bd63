/*
 * Keeps a single credential in the database by reading and writing only the row with id 1. Each
 * call borrows its own pooled connection, and the two writing calls also hold the pool's write
 * lock while their statement runs.
 */
#include "core/credential_store.h"

#include <Poco/Data/Session.h>

#include <vector>

namespace pacenet::app {

using namespace Poco::Data::Keywords;

CredentialStore::CredentialStore(DataSource& data_source, runtime::Clock& clock)
    : data_source_(data_source), clock_(clock) {}

std::optional<StoredCredential> CredentialStore::get() {
  PooledConnection connection = data_source_.borrow();
  std::vector<std::string> users;
  std::vector<std::string> tokens;
  std::vector<Poco::Int64> updated;
  // Reading into vectors lets an empty table show up as empty vectors, which become nullopt.
  connection.session() << "SELECT user_name, token, updated_ms FROM cloud_credential WHERE id = 1",
      into(users), into(tokens), into(updated), now;
  if (users.empty()) return std::nullopt;
  return StoredCredential{users.front(), tokens.front(), updated.front()};
}

StoredCredential CredentialStore::save(StoredCredential credential) {
  credential.updated_utc_ms = clock_.now_utc_ms();
  PooledConnection connection = data_source_.borrow();
  Poco::Int64 updated = credential.updated_utc_ms;
  const auto write = connection.write_lock();
  // The fixed id makes a second save conflict with the first, so it overwrites that row instead of
  // adding one. connection.sql() adapts the ? markers to the dialect.
  connection.session() << connection.sql(
      "INSERT INTO cloud_credential (id, user_name, token, updated_ms) "
      "VALUES (1, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
      "user_name = excluded.user_name, token = excluded.token, "
      "updated_ms = excluded.updated_ms"),
      use(credential.user_name), use(credential.token), use(updated), now;
  return credential;
}

void CredentialStore::clear() {
  PooledConnection connection = data_source_.borrow();
  const auto write = connection.write_lock();
  connection.session() << "DELETE FROM cloud_credential", now;
}

}  // namespace pacenet::app
