#pragma once
// CloudVersionClient: asks the cloud service which program version it offers, for the update
// check at start-up. The check never stops the start: when the service cannot be reached or
// answers something unusable, that is logged and the relay goes on.
//
// The question is a GET of base_url + version_path?product=<kProduct> with kTimeout time-outs;
// the answer is JSON {"version": "<major>.<minor>.<patch>"}.
//
// Thread-safety: every method may be called from any thread.

#include <atomic>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/cloud_http_client.h"
#include "cloud/cloud_version.h"
#include "timing/model/app_info.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

class CloudVersionClient {
 public:
  static constexpr const char* kProduct = "pacenet-relay";
  static constexpr const char* kVersionKey = "version";
  // Short: the start-up waits for it.
  static constexpr runtime::Millis kTimeout{10'000};

  // `http` must outlive the client.
  explicit CloudVersionClient(CloudHttpClient& http, runtime::Millis timeout = kTimeout);

  // The version text the service offers; none when its answer names none. Throws
  // CloudApiException when the request fails or the answer is not JSON.
  std::optional<std::string> fetch_version();
  // The version text of an answer's body, as fetch_version() reads it.
  static std::optional<std::string> read_version(const std::string& body);
  // The first three dotted parts of `text` as numbers; none (and a warning logged) when the text
  // is not such a version.
  std::optional<CloudVersion> parse_version(std::string_view text) const;

  // The start-up check: fetches the offered version and, when it is newer than `app_info`'s by
  // either comparison, sets update_available() and logs it. A request that fails is tried again
  // as the request conventions say (three attempts, 3 s apart); `stop` ends those pauses at once (a
  // shutdown does not wait for them). Never throws; a failure is logged and counts as no update.
  // Returns update_available().
  bool check_for_update(const timing::AppInfo& app_info, std::stop_token stop = {}) noexcept;

  bool update_available() const { return update_available_.load(); }
  // The version the last successful check found.
  std::optional<CloudVersion> latest() const;

 private:
  CloudHttpClient& http_;
  const runtime::Millis timeout_;
  Poco::Logger& log_;
  std::atomic<bool> update_available_{false};
  mutable std::mutex mutex_;
  std::optional<CloudVersion> latest_;  // guarded by mutex_
};

}  // namespace pacenet::cloud
