#include "cloud/cloud_http_client.h"

#include <Poco/Logger.h>
#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "cloud/cloud_api_exception.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

namespace {

using Failure = CloudApiException::Failure;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

CloudHttpClient::CloudHttpClient(CloudHttpSettings settings, HttpClientFactory& factory,
                                 app::StoredSettings& stored_settings,
                                 CloudCredentialHolder& credentials,
                                 const StringEncryptor& encryptor, ConfigLookup config,
                                 runtime::Clock& clock)
    : settings_(std::move(settings)),
      factory_(factory),
      stored_settings_(stored_settings),
      credentials_(credentials),
      encryptor_(encryptor),
      config_(std::move(config)),
      clock_(clock),
      log_(runtime::get_logger("cloud.http")),
      origin_([&] {
        auto origin = origin_of(settings_.base_url);
        if (!origin || origin->scheme != "https") {
          throw std::invalid_argument("the cloud service address '" + settings_.base_url +
                                      "' is not an https://host address");
        }
        return *origin;
      }()) {}

std::optional<CloudHttpClient::Origin> CloudHttpClient::origin_of(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  const std::string text(url);
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = Origin{lower(scheme), lower(host), port};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return origin;
}

bool CloudHttpClient::is_service_address(std::string_view url) const {
  const auto origin = origin_of(url);
  return origin && *origin == origin_;
}

std::string CloudHttpClient::encode_query(const HttpFields& query) {
  std::string text;
  for (const auto& [name, value] : query) {
    if (!text.empty()) text += '&';
    text += percent_encode(name) + "=" + percent_encode(value);
  }
  return text;
}

std::string CloudHttpClient::encode_component(std::string_view text) {
  return percent_encode(text);
}

std::string CloudHttpClient::url_for(std::string_view path, const HttpFields& query) const {
  std::string url = settings_.base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!path.starts_with('/')) url += '/';
  url += path;
  if (!query.empty()) url += "?" + encode_query(query);
  return url;
}

HttpRequestConfig CloudHttpClient::request_config(runtime::Millis timeout) const {
  HttpRequestConfig config = factory_.build_request_config();
  config.connect_timeout = timeout;
  config.connection_request_timeout = timeout;
  config.socket_timeout = timeout;
  return config;
}

HttpRequestConfig CloudHttpClient::long_request_config() const {
  HttpRequestConfig config = factory_.build_request_config();
  // A long upload or a slow answer must not fail on the usual 30 s; the connect stays short, so
  // an unreachable service is still found out soon.
  config.connection_request_timeout = settings_.long_operation_timeout;
  config.socket_timeout = settings_.long_operation_timeout;
  return config;
}

bool CloudHttpClient::own_tls() {
  return stored_settings_.get_bool(HttpClientFactory::kOwnTlsKey)
      .value_or(HttpClientFactory::kOwnTls);
}

std::shared_ptr<HttpClient> CloudHttpClient::build_shared_client() {
  return factory_.shared_client(own_tls());
}

std::string CloudHttpClient::client_identity_value() {
  std::lock_guard lock(identity_mutex_);
  if (identity_) return *identity_;
  if (config_) {
    if (auto value = config_(kClientIdentityName)) {
      identity_ = std::move(*value);
      return *identity_;
    }
  }
  return settings_.default_client_identity;
}

HttpHeaders CloudHttpClient::identity_headers() {
  const auto credential = credentials_.current();
  if (!credential || credential->token.empty()) {
    log_.debug("No stored cloud credential: the request carries no identity headers");
    return {};
  }
  log_.debug("Identity headers of cloud user %s added", credential->user_name);
  std::string token;
  try {
    token = encryptor_.decrypt(credential->token);
  } catch (const StringEncryptionError& e) {
    throw CloudApiException(Failure::kInvalid,
                            std::string("the stored login token cannot be used: ") + e.what() +
                                "; log in to the cloud service again");
  }
  HttpHeaders headers;
  headers.emplace_back(kTokenHeader, std::move(token));
  headers.emplace_back(kInstallationHeader,
                       stored_settings_.get(kInstallationKey).value_or(std::string()));
  headers.emplace_back(kClientHeader, client_identity_value());
  return headers;
}

HttpResponse CloudHttpClient::exchange(HttpRequest request,
                                       const std::shared_ptr<HttpClient>& via) {
  bool carried_token = false;
  if (is_service_address(request.url)) {
    HttpHeaders identity = identity_headers();
    carried_token = !identity.empty();
    if (!identity.empty()) {
      request.config.max_redirects = 0;  // a redirect could carry the token elsewhere
      request.headers.insert(request.headers.begin(), identity.begin(), identity.end());
    }
  }
  const std::shared_ptr<HttpClient> client = via ? via : build_shared_client();
  log_.debug("%s %s", request.method, HttpClient::loggable_url(request.url));
  HttpResponse response = client->execute(request);
  if (carried_token && (response.status == 401 || response.status == 403)) {
    std::function<void(const std::string&)> listener;
    {
      std::lock_guard lock(listener_mutex_);
      listener = login_refused_;
    }
    if (listener) listener(std::to_string(response.status) + " " + response.reason);
  }
  return response;
}

void CloudHttpClient::set_login_refused_listener(
    std::function<void(const std::string& why)> listener) {
  std::lock_guard lock(listener_mutex_);
  login_refused_ = std::move(listener);
}

HttpResponse CloudHttpClient::send(HttpRequest request, const std::shared_ptr<HttpClient>& via) {
  HttpResponse response = exchange(std::move(request), via);
  if (!response.ok()) throw CloudApiException::for_status(response.status, response.reason);
  return response;
}

std::string CloudHttpClient::execute_request(std::string_view verb, std::string_view path,
                                             std::string_view body_text) {
  HttpRequest request;
  request.method = verb == kPostVerb ? kPostVerb : kPutVerb;
  request.url = url_for(path);
  request.config = long_request_config();
  const bool compress = stored_settings_.get_bool(kCompressKey).value_or(false);
  if (compress) {
    // The service takes GZIP bodies as JSON; a content-encoding header is not expected.
    request.body = HttpBytesBody{gzip_text(body_text), kJsonType};
  } else {
    request.body = HttpBytesBody{std::string(body_text), kJsonTextType};
  }
  log_.debug("Body of %s %s: %z bytes%s", request.method, std::string(path),
             std::get<HttpBytesBody>(request.body).bytes.size(),
             std::string(compress ? " (GZIP)" : ""));
  return send(std::move(request)).body;
}

std::string CloudHttpClient::get_text(std::string_view path, const HttpFields& query,
                                      const HttpRequestConfig& config) {
  HttpRequest request;
  request.url = url_for(path, query);
  request.config = config;
  return send(std::move(request)).body;
}

std::string CloudHttpClient::upload_multipart(std::string_view path, const HttpFields& text_parts,
                                              const HttpFilePart& file,
                                              const std::shared_ptr<HttpClient>& via) {
  HttpRequest request;
  request.method = kPostVerb;
  request.url = url_for(path);
  request.config = long_request_config();
  request.body = HttpMultipartBody{text_parts, {file}};
  return send(std::move(request), via).body;
}

bool CloudHttpClient::retry_three_times(const std::function<bool()>& operation,
                                        std::stop_token stop) {
  const int attempts = std::max(settings_.retry_attempts, 1);
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    log_.information("Cloud operation, attempt %d of %d", attempt, attempts);
    bool done = false;
    try {
      done = operation();
    } catch (const std::exception& e) {
      log_.warning("Cloud operation, attempt %d failed: %s", attempt, std::string(e.what()));
    }
    if (done) return true;
    if (attempt < attempts && !clock_.sleep_for(settings_.retry_pause, stop)) {
      log_.information("Cloud operation: retries stopped");
      return false;
    }
  }
  log_.error("Cloud operation failed %d times; giving up", attempts);
  return false;
}

std::string CloudHttpClient::gzip_text(std::string_view text) {
  z_stream stream{};
  // windowBits 15 + 16: a GZIP wrapper rather than zlib's.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw CloudApiException(Failure::kOther, "GZIP compressor not made");
  }
  std::string out;
  out.resize(deflateBound(&stream, static_cast<uLong>(text.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw CloudApiException(Failure::kOther, "GZIP compression failed");
  out.resize(written);
  return out;
}

}  // namespace pacenet::cloud
