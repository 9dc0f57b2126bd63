#pragma once
// CredentialStore: the relay's one stored cloud credential (the single row of cloud_credential):
// who logged in and the token the cloud service gave. The token is kept as the caller hands it
// over; the authentication client encrypts it before it gets here.
//
// Thread-safety: safe for concurrent use. Every method throws DataSourceException or Poco::Data
// exceptions when the database fails.

#include <cstdint>
#include <optional>
#include <string>

#include "core/data_source.h"
#include "runtime/clock.h"

namespace pacenet::app {

struct StoredCredential {
  std::string user_name;
  std::string token;
  std::int64_t updated_utc_ms = 0;  // set by save()

  friend bool operator==(const StoredCredential&, const StoredCredential&) = default;
};

class CredentialStore {
 public:
  // `data_source` must outlive this object.
  explicit CredentialStore(DataSource& data_source,
                           runtime::Clock& clock = runtime::SystemClock::instance());

  // The stored credential, or none after clear() or before the first save().
  std::optional<StoredCredential> get();
  // Replaces the stored credential, stamping it with the current time; returns what was stored.
  StoredCredential save(StoredCredential credential);
  // Forgets it (a logout).
  void clear();

 private:
  DataSource& data_source_;
  runtime::Clock& clock_;
};

}  // namespace pacenet::app
