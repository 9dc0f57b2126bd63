#pragma once
// CloudStatusClient: asks the cloud service for the operator's current status, for the tray.
//
// A GET of base_url + status_path with the identity headers, every time-out kTimeout (the tray's
// periodic task must not hang on a slow service). The answer is JSON with three objects, each
// {"state": text, "message": text (optional)}:
//   "service"  the cloud service itself (OK, DEGRADED, DOWN…), which drives the tray icon;
//   "account"  the logged-in account (ACTIVE, EXPIRED…);
//   "uploads"  how the service sees this relay's uploads (RECEIVING, LATE…).
//
// Thread-safety: every method may be called from any thread.

#include <string>

#include "cloud/cloud_http_client.h"

namespace pacenet::cloud {

// One value of the status answer.
struct CloudStatusValue {
  std::string state;
  std::string message;

  friend bool operator==(const CloudStatusValue&, const CloudStatusValue&) = default;
};

struct CloudStatus {
  CloudStatusValue service;
  CloudStatusValue account;
  CloudStatusValue uploads;

  friend bool operator==(const CloudStatus&, const CloudStatus&) = default;
};

class CloudStatusClient {
 public:
  static constexpr runtime::Millis kTimeout{10'000};

  // `http` must outlive the client.
  explicit CloudStatusClient(CloudHttpClient& http, runtime::Millis timeout = kTimeout);

  // The three values. Throws CloudApiException for a failed request, a status that is not 2xx,
  // or an answer without the three objects and their states (kInvalid).
  CloudStatus fetch_status();
  // The three values of an answer's body; throws CloudApiException kInvalid as fetch_status().
  static CloudStatus read_status(const std::string& body);

 private:
  CloudHttpClient& http_;
  const runtime::Millis timeout_;
};

}  // namespace pacenet::cloud
