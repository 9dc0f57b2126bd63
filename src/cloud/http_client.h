#pragma once
// HttpClient: one pooled HTTPS client over libcurl, shared by every thread of the cloud side that
// talks to the service. It verifies the certificate chain and the host name on every request
// (there is no switch to turn that off: a test trusts its own CA through ca_file).
//
// Pooling: libcurl's share handle carries the DNS cache and the TLS session cache of the client
// (with a lock per kind of data). libcurl 7.88 documents sharing the connection cache between
// concurrent threads as unsafe, so connections are pooled as idle easy handles instead: a finished
// request puts its handle (and the live connection it keeps) back, and the next request takes it.
// At most max_connections requests run at once; a request that finds them all busy waits up to
// its connection_request_timeout.
//
// Time-outs (see HttpRequestConfig): connect, waiting for a pooled connection, and socket
// silence. A transfer still running after progress_interval logs a progress line, and again after
// every further interval.
//
// Lifetime: made only through create(); whoever uses it holds a shared_ptr, so close() never frees
// a client that a request still runs on. After close() every new request fails with
// CloudApiException kClosed; requests already running finish normally.
//
// Thread-safety: every method may be called from any thread at the same time.

#include <curl/curl.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/http_request.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

struct HttpClientOptions {
  // A name for the logs ("own-tls", "platform-tls").
  std::string name = "http";
  // PEM file of the certificate authorities to trust; empty: the system's trust store.
  std::filesystem::path ca_file;
  // Refuse TLS below 1.2.
  bool require_tls12 = true;
  std::size_t max_connections = 20;
  // Idle handles (each with its connection) kept for the next requests.
  std::size_t max_idle = 10;
  runtime::Millis progress_interval{5'000};
  std::string user_agent = "PacenetRelay";
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Throws CloudApiException kOther when libcurl cannot be set up. `clock` must outlive the client.
  static std::shared_ptr<HttpClient> create(
      HttpClientOptions options, runtime::Clock& clock = runtime::SystemClock::instance());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // An answer's status line, as the header callback reads it.
  struct StatusLine {
    int status = 0;
    std::string_view reason;  // a view into the line
  };
  // `line` read as "HTTP/<version> <three digits>[ <reason>]"; none when it is not one (a header
  // whose name merely begins with "HTTP/", a code that is not three digits).
  static std::optional<StatusLine> parse_status_line(std::string_view line);
  // One line of an answer's head, as libcurl hands it over (with its line end): a status line
  // starts a new answer (after a redirect or a 100 Continue) and drops the headers read so far;
  // a line with ':' adds a header; anything else is ignored.
  static void read_header_line(HttpResponse& response, std::string_view line);

  // Sends `request` and returns the answer, whatever its status. The body is held in memory up to
  // request.config.max_body_bytes. Throws CloudApiException (never kStatus) when no answer could
  // be had: see CloudApiException::Failure.
  HttpResponse execute(const HttpRequest& request);

  // As execute(), but a 2xx body is written to `target`: first into a temporary file beside it
  // (mode 0600), renamed over `target` only when the whole body has arrived. On any failure and on
  // a non-2xx status the temporary file is removed and `target` is left as it was; a non-2xx body
  // is returned in memory (at most 64 KiB of it). max_body_bytes limits the file too.
  HttpResponse download(const HttpRequest& request, const std::filesystem::path& target);

  // Frees the idle connections; later requests fail with kClosed, running ones finish. Safe to
  // call more than once. Never throws.
  void close() noexcept;
  bool closed() const;

  // `url` as logs may show it: without user information, query and fragment.
  static std::string loggable_url(std::string_view url);

  const HttpClientOptions& options() const { return options_; }
  // Requests running now.
  std::size_t in_flight() const;

 private:
  struct Transfer;
  class Share;

  HttpClient(HttpClientOptions options, runtime::Clock& clock);
  CURL* acquire(const HttpRequestConfig& config);
  void release(CURL* handle) noexcept;
  HttpResponse perform(const HttpRequest& request, Transfer& transfer);

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
  static int on_progress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                         curl_off_t ul_now);

  const HttpClientOptions options_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  std::unique_ptr<Share> share_;

  mutable std::mutex mutex_;
  std::condition_variable_any freed_;  // a request ended, or close(); guarded by mutex_
  std::size_t in_flight_ = 0;          // guarded by mutex_
  bool closed_ = false;                // guarded by mutex_
  std::vector<CURL*> idle_;            // guarded by mutex_
};

}  // namespace pacenet::cloud
