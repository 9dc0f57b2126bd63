/*
 * Keeps the cloud login in two places: a cached copy under mutex_ and the database. current()
 * fills the cache on first use, replace() writes the database first and the cache after it, and
 * clear_current() touches only the cache. loaded_ tells "not read yet" from "read or cleared, and
 * there is none". Database work runs outside mutex_, so a slow query does not block callers that
 * need only the cached value.
 */
#include "cloud/cloud_credential_holder.h"

#include <Poco/Data/Session.h>
#include <Poco/Nullable.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace pacenet::cloud {

using namespace Poco::Data::Keywords;

namespace {

// Leaves out the user name and the token, which have their own columns. dump() throws on text that
// is not valid UTF-8, and replace() then fails before its commit.
std::string profile_json(const CloudCredential& credential) {
  return nlohmann::json{
      {"mode", credential.mode == CloudLoginMode::kRemembered ? "REMEMBERED" : "SESSION"},
      {"accountId", credential.account_id},
      {"displayName", credential.display_name},
      {"email", credential.email},
      {"organisation", credential.organisation},
      {"team", credential.team},
      {"country", credential.country},
      {"createdMs", credential.created_utc_ms}}
      .dump();
}

void read_profile(const std::string& text, CloudCredential& credential) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return;  // a damaged profile leaves the texts empty
  const auto text_of = [&](const char* key) {
    const auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  // Anything but the exact text "REMEMBERED", a missing mode included, counts as a session login.
  credential.mode =
      text_of("mode") == "REMEMBERED" ? CloudLoginMode::kRemembered : CloudLoginMode::kSession;
  credential.account_id = text_of("accountId");
  credential.display_name = text_of("displayName");
  credential.email = text_of("email");
  credential.organisation = text_of("organisation");
  credential.team = text_of("team");
  credential.country = text_of("country");
  const auto created = json.find("createdMs");
  // A time that is missing, a string or a fraction leaves created_utc_ms at 0.
  if (created != json.end() && created->is_number_integer()) {
    credential.created_utc_ms = created->get<std::int64_t>();
  }
}

}  // namespace

CloudCredentialHolder::CloudCredentialHolder(app::DataSource& data_source, runtime::Clock& clock)
    : data_source_(data_source), clock_(clock) {}

std::optional<CloudCredential> CloudCredentialHolder::current() {
  {
    std::lock_guard lock(mutex_);
    // An empty result is cached too: once no row was found, later calls return none without asking
    // the database.
    if (loaded_) return current_;
  }
  // Two first callers may both read the database; the first to take the lock again sets the cache.
  // If load() throws, loaded_ stays false and the next call tries again.
  auto stored = load();
  std::lock_guard lock(mutex_);
  if (!loaded_) {  // a replace() or clear_current() meanwhile wins
    loaded_ = true;
    current_ = std::move(stored);
  }
  return current_;
}

bool CloudCredentialHolder::has_credential() {
  const auto credential = current();
  return credential && !credential->token.empty();
}

void CloudCredentialHolder::clear_current() {
  std::lock_guard lock(mutex_);
  // Without this, the next current() would load the stored row and bring the forgotten login back.
  loaded_ = true;
  current_.reset();
}

CloudCredential CloudCredentialHolder::replace(CloudCredential credential) {
  credential.created_utc_ms = clock_.now_utc_ms();
  {
    app::PooledConnection connection = data_source_.borrow();
    app::WriteTransaction transaction(connection);
    // use() binds references, so the values need named variables that live until `now` has run the
    // statement.
    std::string user = credential.user_name;
    std::string token = credential.token;
    Poco::Int64 updated = credential.created_utc_ms;
    // The id is always 1, so a second login conflicts with the first one's row and overwrites it.
    connection.session() << connection.sql(
        "INSERT INTO cloud_credential (id, user_name, token, updated_ms) "
        "VALUES (1, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
        "user_name = excluded.user_name, token = excluded.token, "
        "updated_ms = excluded.updated_ms"),
        use(user), use(token), use(updated), now;
    std::string key = kProfileKey;
    std::string profile = profile_json(credential);
    connection.session() << connection.sql(
        "INSERT INTO stored_setting (setting_key, setting_value, updated_ms) "
        "VALUES (?, ?, ?) ON CONFLICT (setting_key) DO UPDATE SET "
        "setting_value = excluded.setting_value, updated_ms = excluded.updated_ms"),
        use(key), use(profile), use(updated), now;
    transaction.commit();
  }
  // Reached only after the commit: if a statement above throws, the cached credential stays as it
  // was.
  std::lock_guard lock(mutex_);
  loaded_ = true;
  current_ = credential;
  return credential;
}

std::optional<CloudCredential> CloudCredentialHolder::load() {
  app::PooledConnection connection = data_source_.borrow();
  std::vector<std::string> users;
  std::vector<std::string> tokens;
  // Nullable because the LEFT JOIN still returns the credential's row when the profile setting is
  // missing; the login then loads with empty profile texts and session mode.
  std::vector<Poco::Nullable<std::string>> profiles;
  std::string key = kProfileKey;
  // One statement, so the row and its profile are read from the same state of the database.
  connection.session() << connection.sql(
      "SELECT c.user_name, c.token, s.setting_value FROM cloud_credential c "
      "LEFT JOIN stored_setting s ON s.setting_key = ? WHERE c.id = 1"),
      use(key), into(users), into(tokens), into(profiles), now;
  if (users.empty()) return std::nullopt;
  CloudCredential credential;
  credential.user_name = users.front();
  credential.token = tokens.front();
  if (!profiles.front().isNull()) read_profile(profiles.front().value(), credential);
  return credential;
}

}  // namespace pacenet::cloud
