#pragma once
// CloudHttpClient: the general client of the cloud service's HTTPS interface and the one place
// where the conventions of a cloud request are fixed:
//  - identity headers: when a credential with a token is stored, a request to the service's own
//    address (scheme, host and port of base_url) carries three headers, in this order: the token
//    (decrypted at that moment), the installation text of the stored settings, and the client
//    identity value. A request to any other address carries none, and a request that carries them
//    never follows a redirect (which could take them elsewhere);
//  - JSON bodies are GZIP-compressed when the stored setting kCompressKey is true, sent without a
//    content-encoding header (the service expects it so);
//  - an answer whose status is not 2xx raises CloudApiException with the status and the reason;
//  - operations are retried by retry_three_times(): retry_attempts attempts, retry_pause apart.
// The other cloud clients build their requests through it.
//
// Secrets (the token, passwords) are never logged, also not at debug level.
//
// Thread-safety: one object serves every thread; every method may be called at the same time.
// The only state besides the references is the identity-value cache, guarded by a lock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/cloud_credential_holder.h"
#include "cloud/http_client.h"
#include "cloud/http_client_factory.h"
#include "cloud/http_request.h"
#include "cloud/string_encryptor.h"
#include "core/stored_settings.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

// Where the service is and the paths of its operations.
struct CloudHttpSettings {
  // https://host[:port]; only https is accepted.
  std::string base_url = "https://cloud.pacenet.example";
  std::string login_path = "/api/v1/auth/login";
  std::string status_path = "/api/v1/relay/status";
  std::string version_path = "/api/v1/relay/version";
  std::string upload_path = "/api/v1/files";
  std::string events_path = "/api/v1/events";
  std::string segments_path = "/api/v1/segments";
  std::string lookup_path = "/api/v1/lookups";
  int retry_attempts = 3;
  runtime::Millis retry_pause{3'000};
  // Connection-request and socket time-out of execute_request(); the connect time-out stays.
  runtime::Millis long_operation_timeout{300'000};
  // The client identity value when the configuration names none.
  std::string default_client_identity = "PacenetRelay";
};

// Looks a named configuration value up (relay.properties and the command line); none when unset.
using ConfigLookup = std::function<std::optional<std::string>(const std::string& name)>;

class CloudHttpClient {
 public:
  static constexpr const char* kTokenHeader = "X-Pacenet-Token";
  static constexpr const char* kInstallationHeader = "X-Pacenet-Installation";
  static constexpr const char* kClientHeader = "X-Pacenet-Client";
  static constexpr const char* kJsonType = "application/json";
  static constexpr const char* kJsonTextType = "application/json; charset=UTF-8";
  // The two verbs of execute_request(): the first, and anything else is the second.
  static constexpr const char* kPostVerb = "POST";
  static constexpr const char* kPutVerb = "PUT";
  // Stored settings read per request.
  static constexpr const char* kCompressKey = "cloud.http.compress";        // true/false
  static constexpr const char* kInstallationKey = "cloud.installation.id";  // text
  // Configuration value with the client identity.
  static constexpr const char* kClientIdentityName = "cloud.client.identity";

  // Every reference must outlive the client. Throws std::invalid_argument when base_url is not an
  // https address.
  CloudHttpClient(CloudHttpSettings settings, HttpClientFactory& factory,
                  app::StoredSettings& stored_settings, CloudCredentialHolder& credentials,
                  const StringEncryptor& encryptor, ConfigLookup config = {},
                  runtime::Clock& clock = runtime::SystemClock::instance());
  CloudHttpClient(const CloudHttpClient&) = delete;
  CloudHttpClient& operator=(const CloudHttpClient&) = delete;

  // Sends `body_text` as JSON with `verb` (kPostVerb, else PUT) to base_url + path, with the
  // long-operation time-outs, and returns the answer's body. Throws CloudApiException.
  std::string execute_request(std::string_view verb, std::string_view path,
                              std::string_view body_text);

  // Adds the identity headers when request.url is the service's, sends it through `via` (the
  // shared client of the stored trust variant when null) and returns the answer, whatever its
  // status. Throws CloudApiException when there was no answer or the token cannot be decrypted.
  HttpResponse exchange(HttpRequest request, const std::shared_ptr<HttpClient>& via = nullptr);
  // Told (on the requesting thread) when the service answers 401 or 403 to a request that
  // carried the stored login's token, with the status and reason; empty: nobody.
  void set_login_refused_listener(std::function<void(const std::string& why)> listener);

  // exchange(), then CloudApiException for a status that is not 2xx.
  HttpResponse send(HttpRequest request, const std::shared_ptr<HttpClient>& via = nullptr);
  // A GET of base_url + path + ?query with `config`; the 2xx answer's body.
  std::string get_text(std::string_view path, const HttpFields& query,
                       const HttpRequestConfig& config);
  // POSTs a multipart form (text parts in order, then the streamed file part) to base_url + path
  // with the long-operation time-outs; the 2xx answer's body.
  std::string upload_multipart(std::string_view path, const HttpFields& text_parts,
                               const HttpFilePart& file,
                               const std::shared_ptr<HttpClient>& via = nullptr);

  // Runs `operation` up to retry_attempts times, pausing retry_pause (on the clock) after each
  // failed attempt but the last; an exception counts as a failed attempt and is logged. Returns
  // whether an attempt succeeded; logs an error after the last failure. A stop request ends the
  // pause and the retries (false).
  bool retry_three_times(const std::function<bool()>& operation, std::stop_token stop = {});

  // `text` (UTF-8) GZIP-compressed.
  static std::string gzip_text(std::string_view text);
  // The client identity value: the configured kClientIdentityName, cached once found; the
  // default (not cached) while the configuration has none.
  std::string client_identity_value();
  // The identity headers for the stored credential; empty without one. Throws CloudApiException
  // kInvalid when the stored token cannot be decrypted.
  HttpHeaders identity_headers();
  // Whether `url` has the scheme, host and port of base_url.
  bool is_service_address(std::string_view url) const;

  // base_url + path, and + "?" + the encoded query when it has pairs.
  std::string url_for(std::string_view path, const HttpFields& query = {}) const;
  // name=value pairs joined with "&", each percent-encoded.
  static std::string encode_query(const HttpFields& query);
  // `text` percent-encoded for a path segment or query part (all but A-Z a-z 0-9 - . _ ~).
  static std::string encode_component(std::string_view text);
  // The factory's request configuration with every time-out set to `timeout`.
  HttpRequestConfig request_config(runtime::Millis timeout) const;
  // The factory's request configuration with the long-operation time-outs.
  HttpRequestConfig long_request_config() const;
  // The shared client of the trust variant the stored settings pick.
  std::shared_ptr<HttpClient> build_shared_client();
  // The trust variant the stored settings pick (HttpClientFactory::kOwnTlsKey).
  bool own_tls();

  const CloudHttpSettings& settings() const { return settings_; }
  HttpClientFactory& factory() const { return factory_; }
  app::StoredSettings& stored_settings() const { return stored_settings_; }
  CloudCredentialHolder& credentials() const { return credentials_; }

 private:
  struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    friend bool operator==(const Origin&, const Origin&) = default;
  };
  static std::optional<Origin> origin_of(std::string_view url);

  const CloudHttpSettings settings_;
  HttpClientFactory& factory_;
  app::StoredSettings& stored_settings_;
  CloudCredentialHolder& credentials_;
  const StringEncryptor& encryptor_;
  const ConfigLookup config_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  const Origin origin_;

  std::mutex identity_mutex_;
  std::optional<std::string> identity_;  // guarded by identity_mutex_
  std::mutex listener_mutex_;
  std::function<void(const std::string&)> login_refused_;  // guarded by listener_mutex_
};

}  // namespace pacenet::cloud
