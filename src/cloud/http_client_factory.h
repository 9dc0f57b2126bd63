#pragma once
// HttpClientFactory: hands every HTTPS client of the cloud side one of two shared pooled
// HttpClients, one per trust variant, so that all calls to the service share connections, and
// the default request configuration (the three time-outs) that the clients copy and adjust.
//
// The variants:
//   own TLS set-up (true):  trusts the configured CA file (the system's store when none is set) and
//                           refuses TLS below 1.2;
//   platform default (false): libcurl's default set-up with the system's trust store.
// Both verify the certificate chain and the host name; the stored setting kOwnTlsKey picks one.
//
// One factory lives for the process (the container holds it); start-up and shutdown calls
// close_all(). After close_all() the slots stay empty: shared_client() throws CloudApiException
// kClosed, so no cloud request is made after shutdown, and requests still running on a closed
// client finish (their callers hold it).
//
// Thread-safety: every method may be called from any thread at the same time; building a slot is
// guarded, so two first calls get the same client.

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>

#include "cloud/http_client.h"
#include "cloud/http_request.h"
#include "runtime/clock.h"

namespace pacenet::cloud {

struct HttpClientFactorySettings {
  // PEM file of the CAs the own-TLS variant trusts; empty: the system's store.
  std::filesystem::path ca_file;
  // The default request configuration: connect, connection-request and socket time-outs.
  runtime::Millis connect_timeout{30'000};
  runtime::Millis connection_request_timeout{30'000};
  runtime::Millis socket_timeout{30'000};
  std::size_t max_body_bytes = 16u << 20;
  // Pool limits of each client.
  std::size_t max_connections = 20;
  std::size_t max_idle = 10;
  runtime::Millis progress_interval{5'000};
  std::string user_agent = "PacenetRelay";
};

class HttpClientFactory {
 public:
  // Stored setting (true or false) that picks the trust variant; true when absent.
  static constexpr const char* kOwnTlsKey = "cloud.http.own.tls";
  static constexpr bool kOwnTls = true;
  static constexpr bool kPlatformTls = false;

  // `clock` must outlive the factory and every client it builds.
  explicit HttpClientFactory(HttpClientFactorySettings settings = {},
                             runtime::Clock& clock = runtime::SystemClock::instance());
  // close_all().
  ~HttpClientFactory();
  HttpClientFactory(const HttpClientFactory&) = delete;
  HttpClientFactory& operator=(const HttpClientFactory&) = delete;

  // The shared client of the variant, built on the first call and kept until close_all().
  // Throws CloudApiException kClosed after close_all(), kOther when libcurl cannot be set up.
  std::shared_ptr<HttpClient> shared_client(bool own_tls);
  // Whether the variant's slot holds a client now.
  bool has_shared_client(bool own_tls) const;

  // A new client of the variant with a pool of its own (the caller owns and closes it).
  std::shared_ptr<HttpClient> build_client(bool own_tls) const;
  // The default request configuration: the three time-outs and the body limit of the settings.
  HttpRequestConfig build_request_config() const;
  // The options of a new client of the variant (its TLS set-up and pool limits).
  HttpClientOptions build_client_options(bool own_tls) const;

  // Closes both shared clients quietly and leaves the slots empty. Safe to call more than once.
  void close_all() noexcept;

  const HttpClientFactorySettings& settings() const { return settings_; }
  runtime::Clock& clock() const { return clock_; }

 private:
  const HttpClientFactorySettings settings_;
  runtime::Clock& clock_;

  mutable std::mutex mutex_;
  std::array<std::shared_ptr<HttpClient>, 2> slots_;  // guarded by mutex_; [own_tls]
  bool closed_ = false;                               // guarded by mutex_
};

}  // namespace pacenet::cloud
