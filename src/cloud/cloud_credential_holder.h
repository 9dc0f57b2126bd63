#pragma once
// CloudCredential: the cloud login the relay keeps, with the operator's profile texts; and
// CloudCredentialHolder: holds the current one in memory and keeps the one stored in the database.
//
// Storage: the row of cloud_credential (user name, the token as the StringEncryptor sealed it,
// time) that the upload worker also reads through app::CredentialStore, plus the rest of the
// credential as JSON in the stored setting kProfileKey. replace() writes both in one
// transaction, so a reader sees the old credential or the new one, never none or a mix; the
// table holds one row, so there are never two.
//
// Thread-safety: every method may be called from any thread at the same time. Database failures
// pass through as DataSourceException or Poco::Data exceptions.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/data_source.h"
#include "runtime/clock.h"

namespace pacenet::cloud {

// How a login was made: remembered (the operator asked to stay logged in) or for this session.
enum class CloudLoginMode { kRemembered, kSession };

struct CloudCredential {
  std::string user_name;
  CloudLoginMode mode = CloudLoginMode::kSession;
  // As StringEncryptor::encrypt sealed it; never the plain token.
  std::string token;
  // The account the service logged the user in to.
  std::string account_id;
  // Profile texts from the login answer; empty when the answer had none.
  std::string display_name;
  std::string email;
  std::string organisation;
  std::string team;
  std::string country;
  std::int64_t created_utc_ms = 0;

  friend bool operator==(const CloudCredential&, const CloudCredential&) = default;
};

class CloudCredentialHolder {
 public:
  // Stored setting with the credential's fields besides user name and token.
  static constexpr const char* kProfileKey = "cloud.credential.profile";

  // `data_source` and `clock` must outlive the holder.
  explicit CloudCredentialHolder(app::DataSource& data_source,
                                 runtime::Clock& clock = runtime::SystemClock::instance());

  // The current credential: the stored one, read on the first call, or the last replace(); none
  // after clear_current() until the next replace().
  std::optional<CloudCredential> current();
  // Whether current() has a credential with a token.
  bool has_credential();
  // Forgets the current credential in memory only (a login begins); the stored one stays.
  void clear_current();

  // Stores `credential` (stamping created_utc_ms) in place of the stored one, in one transaction,
  // and makes it current. Returns it as stored.
  CloudCredential replace(CloudCredential credential);
  // The stored credential as the database has it now; none when there is no row.
  std::optional<CloudCredential> load();

 private:
  app::DataSource& data_source_;
  runtime::Clock& clock_;

  std::mutex mutex_;
  bool loaded_ = false;                     // guarded by mutex_
  std::optional<CloudCredential> current_;  // guarded by mutex_
};

}  // namespace pacenet::cloud
