/*
 * Runs HTTP requests through libcurl, with a pool of reusable easy handles and a cap on requests
 * at once. perform() is the path of both execute() and download(): it checks the request, takes a
 * slot and a handle from acquire(), sets the options, runs the transfer and gives the handle back
 * through release(). Meanwhile libcurl calls on_header(), on_body() and on_progress(), which work
 * on one Transfer on the caller's stack; its flags help decide which CloudApiException a broken
 * transfer becomes. The pool, its count and the closed flag are shared under mutex_.
 */
#include "cloud/http_client.h"

#include <Poco/Logger.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "cloud/cloud_api_exception.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

namespace {

using Failure = CloudApiException::Failure;

// A non-2xx answer of a download is kept in memory up to this size, for its message.
constexpr std::size_t kErrorBodyBytes = 64u << 10;

// The static local makes curl_global_init run once even when threads arrive together. Its result
// is kept, so after a failure each later call throws too, without a new attempt.
void ensure_curl_initialized() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    throw CloudApiException(
        Failure::kOther, std::string("libcurl cannot be initialised: ") + curl_easy_strerror(code));
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A CR or LF inside a name or value would end the header early and let the rest go out as a
// further header line; perform() refuses such requests.
bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Joins the fields as name=value pairs in their given order. Escaping both halves keeps the
// separators unambiguous: the name "a b" with the value "c&d" becomes a%20b=c%26d.
std::string form_encode(CURL* handle, const HttpFields& fields) {
  std::string encoded;
  for (const auto& [name, value] : fields) {
    if (!encoded.empty()) encoded += '&';
    for (const std::string* part : {&name, &value}) {
      char* escaped = curl_easy_escape(handle, part->data(), static_cast<int>(part->size()));
      if (escaped == nullptr) throw CloudApiException(Failure::kOther, "form encoding failed");
      encoded += escaped;
      curl_free(escaped);
      if (part == &name) encoded += '=';
    }
  }
  return encoded;
}

class CurlHeaders {
 public:
  CurlHeaders() = default;
  ~CurlHeaders() { curl_slist_free_all(list_); }
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;
  void add(const std::string& line) {
    // curl_slist_append copies the line and returns the head, or null with the old list left
    // whole. Assigning list_ after the check keeps that old list for the destructor to free.
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) throw CloudApiException(Failure::kOther, "out of memory for headers");
    list_ = next;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

class CurlMime {
 public:
  explicit CurlMime(CURL* handle) : mime_(curl_mime_init(handle)) {
    if (mime_ == nullptr) throw CloudApiException(Failure::kOther, "multipart body not made");
  }
  ~CurlMime() { curl_mime_free(mime_); }
  CurlMime(const CurlMime&) = delete;
  CurlMime& operator=(const CurlMime&) = delete;
  curl_mimepart* add() {
    curl_mimepart* part = curl_mime_addpart(mime_);
    if (part == nullptr) throw CloudApiException(Failure::kOther, "multipart part not made");
    return part;
  }
  curl_mime* get() const { return mime_; }

 private:
  curl_mime* mime_;
};

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK) {
    throw CloudApiException(Failure::kInvalid, std::string(what) + ": " + curl_easy_strerror(code));
  }
}

// Removes the file when destroyed unless released (a download that did not complete).
class TemporaryFile {
 public:
  // The file lies beside the target, so that commit() can rename within one filesystem. mkstemp
  // writes the chosen name over the X characters, which is why it gets a mutable buffer and path_
  // is set afterwards.
  explicit TemporaryFile(const std::filesystem::path& target) {
    std::string pattern = target.string() + ".part-XXXXXX";
    fd_ = ::mkstemp(pattern.data());  // mode 0600
    if (fd_ < 0) {
      throw CloudApiException(Failure::kOther, "cannot make a temporary file beside " +
                                                   target.string() + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  // Flushes, closes and renames the file to `target`. Throws on failure (the file is removed).
  void commit(const std::filesystem::path& target) {
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      throw CloudApiException(Failure::kOther,
                              "cannot write " + target.string() + ": " + std::strerror(errno));
    }
    fd_ = -1;
    std::error_code error;
    // The rename replaces an existing target in one step, so a reader finds the old file or the
    // complete new one. On failure path_ stays set and the destructor removes the temporary file.
    std::filesystem::rename(path_, target, error);
    if (error) {
      throw CloudApiException(Failure::kOther, "cannot rename the download to " + target.string() +
                                                   ": " + error.message());
    }
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace

// Shortens an address for log lines and exception texts: the query and fragment are cut first,
// then a user part before the host.
std::string HttpClient::loggable_url(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t host = scheme + 3;
  const std::size_t at = url.find('@', host);
  // An @ behind the first slash belongs to the path and stays. Without a slash find() gives npos,
  // which is larger than a position, so the @ still counts as the end of a user part.
  if (at == std::string_view::npos || at > url.find('/', host)) return std::string(url);
  return std::string(url.substr(0, host)) + std::string(url.substr(at + 1));
}

std::string HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return "";
}

// The share handle with one mutex per kind of data, as libcurl asks.
class HttpClient::Share {
 public:
  Share() : handle_(curl_share_init()) {
    if (handle_ == nullptr) throw CloudApiException(Failure::kOther, "libcurl share not made");
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // libcurl refuses to clean up a share that an easy handle still uses, so the handles have to be
  // gone first; ~HttpClient calls close() before share_ is destroyed.
  ~Share() { curl_share_cleanup(handle_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* get() const { return handle_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->mutex_for(data).unlock();
  }
  std::mutex& mutex_for(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return mutexes_[index < mutexes_.size() ? index : 0];
  }

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// What the callbacks of one request share.
struct HttpClient::Transfer {
  HttpClient* client = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse response;
  std::string label;  // "POST https://host/path"
  int file = -1;      // a download's temporary file; -1: the body goes to response.body
  std::size_t received = 0;
  // These three flags say which callback gave up and why; libcurl itself would report no more than
  // a write error or an abort.
  bool too_large = false;
  bool stalled = false;
  bool write_failed = false;
  // Minus one differs from the first count reported, even 0, so the first progress call counts as
  // activity.
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  runtime::SteadyTime started{};
  runtime::SteadyTime last_activity{};
  runtime::SteadyTime next_progress{};
};

// The client has to be owned by a shared_ptr, since perform() calls shared_from_this(). libcurl is
// initialised first because the constructor already makes a share handle.
std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options, runtime::Clock& clock) {
  ensure_curl_initialized();
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), clock));
}

HttpClient::HttpClient(HttpClientOptions options, runtime::Clock& clock)
    : options_(std::move(options)),
      clock_(clock),
      log_(runtime::get_logger("cloud.http")),
      share_(std::make_unique<Share>()) {}

HttpClient::~HttpClient() {
  close();
  // Every easy handle is gone by now (requests pin the client), so the share is free.
}

// Marks the client closed, takes the idle handles and wakes the waiters in acquire(), which then
// throw kClosed. Requests already running go on; release() sees closed_ and destroys their
// handles. A second call finds an empty pool.
void HttpClient::close() noexcept {
  std::vector<CURL*> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    freed_.notify_all();
  }
  for (CURL* handle : idle) curl_easy_cleanup(handle);
}

bool HttpClient::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t HttpClient::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

// Waits for one of max_connections slots, then hands out a pooled handle or a new one. The caller
// owes one release() for each handle it gets; when this throws, no slot stays taken.
CURL* HttpClient::acquire(const HttpRequestConfig& config) {
  CURL* handle = nullptr;
  {
    std::unique_lock lock(mutex_);
    const std::size_t limit = std::max<std::size_t>(options_.max_connections, 1);
    const bool free = clock_.wait_for(lock, freed_, {}, config.connection_request_timeout,
                                      [&] { return closed_ || in_flight_ < limit; });
    // Tested before `free`, since closing also ends the wait with a true predicate.
    if (closed_) {
      throw CloudApiException(Failure::kClosed, "HTTP client " + options_.name + " is closed");
    }
    if (!free) {
      throw CloudApiException(Failure::kTimeout,
                              "no free connection within " +
                                  std::to_string(config.connection_request_timeout.count()) +
                                  " ms (" + std::to_string(limit) + " in use)");
    }
    ++in_flight_;
    if (!idle_.empty()) {
      handle = idle_.back();
      idle_.pop_back();
    }
  }
  if (handle != nullptr) {
    curl_easy_reset(handle);  // keeps the handle's live connection
    return handle;
  }
  handle = curl_easy_init();
  if (handle == nullptr) {
    // Gives back the slot counted above; otherwise each such failure would lower the number of
    // usable slots by one for good.
    release(nullptr);
    throw CloudApiException(Failure::kOther, "libcurl handle not made");
  }
  return handle;
}

// Frees the slot and keeps the handle when the client is open and fewer than max_idle are waiting:
// with max_idle 2 and two already idle, a third is destroyed. A null handle frees just the slot.
void HttpClient::release(CURL* handle) noexcept {
  bool keep = false;
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
    if (handle != nullptr && !closed_ && idle_.size() < options_.max_idle) {
      idle_.push_back(handle);
      keep = true;
    }
    freed_.notify_all();
  }
  if (!keep && handle != nullptr) curl_easy_cleanup(handle);
}

std::optional<HttpClient::StatusLine> HttpClient::parse_status_line(std::string_view line) {
  // "HTTP/<version> <three digits>[ <reason>]"; anything else (a header whose name merely starts
  // with "HTTP/", a code of another length) is not a status line.
  line = trim(line);
  if (!line.starts_with("HTTP/")) return std::nullopt;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view version = line.substr(0, space);
  if (version.find(':') != std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(space + 1);
  // "HTTP/1.1 404 Not Found" leaves "404 Not Found": the fourth character is a space, the digits
  // build up as 4, 40, 404, and the reason is "Not Found". "HTTP/1.1 2000" fails here on its
  // fourth digit.
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return std::nullopt;
  int status = 0;
  for (const char c : rest.substr(0, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  return StatusLine{status, rest.size() > 3 ? trim(rest.substr(4)) : std::string_view()};
}

void HttpClient::read_header_line(HttpResponse& response, std::string_view line) {
  if (const auto status_line = parse_status_line(line)) {
    // A new answer (after a redirect or a 100 Continue): forget the previous one's headers.
    response.headers.clear();
    response.status = status_line->status;
    response.reason = std::string(status_line->reason);
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
  }
}

// The status is set here before libcurl delivers the body, which on_body() relies on to choose
// between file and memory. Returning less than `length` would abort the transfer.
std::size_t HttpClient::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  read_header_line(transfer.response, std::string_view(data, length));
  return length;
}

// Sends the bytes of a successful download to the file and those of other answers to memory. A
// result other than `length` makes libcurl end the transfer; the flag set beforehand tells
// perform() the reason.
std::size_t HttpClient::on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const bool to_file = transfer.file >= 0 && transfer.response.ok();
  const std::size_t limit =
      to_file || transfer.file < 0 ? transfer.request->config.max_body_bytes : kErrorBodyBytes;
  if (transfer.received + length > limit) {
    // With the limit at 65536, 60000 bytes received and a block of 16000, the first 5536 are
    // appended and `received` moves to 65536. Further blocks add nothing, yet the transfer runs
    // on, so the caller still gets the status.
    if (transfer.file >= 0 && !transfer.response.ok()) {
      // Only a message: keep its start.
      transfer.response.body.append(data, limit - std::min(limit, transfer.received));
      transfer.received = limit;
      return length;
    }
    transfer.too_large = true;
    return 0;  // aborts the transfer
  }
  transfer.received += length;
  if (!to_file) {
    transfer.response.body.append(data, length);
    return length;
  }
  std::size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(transfer.file, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      transfer.write_failed = true;
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  return length;
}

// libcurl calls this repeatedly, also while no data moves, so both the stall check and the log
// line can live here. perform() sets no limit on the total time: a long upload may go on as long
// as bytes keep moving.
int HttpClient::on_progress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                            curl_off_t ul_now) {
  auto& transfer = *static_cast<Transfer*>(user);
  HttpClient& client = *transfer.client;
  const runtime::SteadyTime now = client.clock_.steady_now();
  // Movement in either direction restarts the stall clock. With a socket_timeout of 30 s, a
  // transfer whose counts were last seen to change at second 40 is aborted by the first call at or
  // after second 70.
  if (dl_now != transfer.last_down || ul_now != transfer.last_up) {
    transfer.last_down = dl_now;
    transfer.last_up = ul_now;
    transfer.last_activity = now;
  } else if (now - transfer.last_activity >= transfer.request->config.socket_timeout) {
    transfer.stalled = true;
    return 1;  // aborts the transfer
  }
  if (now >= transfer.next_progress) {
    transfer.next_progress = now + client.options_.progress_interval;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - transfer.started).count();
    std::string line = transfer.label + ": running for " + std::to_string(seconds) + " s";
    if (ul_total > 0) {
      line += ", sent " + std::to_string(ul_now) + " of " + std::to_string(ul_total) + " bytes";
    }
    line += ", received " + std::to_string(dl_now);
    if (dl_total > 0) line += " of " + std::to_string(dl_total);
    line += " bytes";
    client.log_.information(line);
  }
  return 0;
}

HttpResponse HttpClient::execute(const HttpRequest& request) {
  Transfer transfer;
  return perform(request, transfer);
}

// The target is replaced after a successful, complete answer and not before. For an error answer
// or an exception the temporary file is removed when `file` goes out of scope; an error answer is
// still returned, with the start of its body in memory.
HttpResponse HttpClient::download(const HttpRequest& request, const std::filesystem::path& target) {
  TemporaryFile file(target);
  Transfer transfer;
  transfer.file = file.fd();
  HttpResponse response = perform(request, transfer);
  if (response.ok()) file.commit(target);
  return response;
}

HttpResponse HttpClient::perform(const HttpRequest& request, Transfer& transfer) {
  const auto self = shared_from_this();  // the client stays whole until this request ends
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) ||
        name.find(':') != std::string::npos) {
      throw CloudApiException(Failure::kInvalid, "header " + name + " cannot be sent as it is");
    }
  }
  const bool https = request.url.starts_with("https://");
  if (!https && !request.url.starts_with("http://")) {
    throw CloudApiException(Failure::kInvalid, "only http and https addresses can be asked: " +
                                                   HttpClient::loggable_url(request.url));
  }

  CURL* handle = acquire(request.config);
  // Returns handle and slot on each way out, by return or by exception. It is destroyed before
  // `self`, so release() still has a whole client.
  struct Releaser {
    HttpClient* client;
    CURL* handle;
    ~Releaser() { client->release(handle); }
  } releaser{this, handle};

  transfer.client = this;
  transfer.request = &request;
  transfer.label = request.method + " " + HttpClient::loggable_url(request.url);
  transfer.started = clock_.steady_now();
  transfer.last_activity = transfer.started;
  transfer.next_progress = transfer.started + options_.progress_interval;

  char error_text[CURL_ERROR_SIZE] = {};
  CurlHeaders headers;
  std::string form;
  std::unique_ptr<CurlMime> mime;

  check(curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()), "address");
  check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
  // A request that began with https may not be redirected to plain http, where its content could
  // be read on the way.
  check(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https"),
        "redirect protocols");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SHARE, share_->get());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  // Certificate chain and host name: always.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.require_tls12) {
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  }
  if (!options_.ca_file.empty()) {
    check(curl_easy_setopt(handle, CURLOPT_CAINFO, options_.ca_file.c_str()), "CA file");
  }
  // libcurl reads 0 as its own default of 300 s, so a setting of 0 becomes 1 ms.
  curl_easy_setopt(
      handle, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::max<runtime::Millis::rep>(request.config.connect_timeout.count(), 1)));
  // With 0 redirects allowed, following stays off and a 3xx answer comes back to the caller as it
  // is.
  if (request.config.max_redirects > 0) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(request.config.max_redirects));
  }
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpClient::on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpClient::on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default; without this line neither the stall check nor the log lines
  // would run.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpClient::on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  headers.add("Expect:");  // no 100-continue round trip before a body

  if (const auto* bytes = std::get_if<HttpBytesBody>(&request.body)) {
    if (!bytes->content_type.empty()) headers.add("Content-Type: " + bytes->content_type);
    // The size is given explicitly because the bytes may contain zeros, at which libcurl would
    // otherwise stop counting. POSTFIELDS keeps a pointer and no copy; the bytes live in the
    // request for the whole call.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(bytes->bytes.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bytes->bytes.data());
  } else if (const auto* fields = std::get_if<HttpFormBody>(&request.body)) {
    form = form_encode(handle, fields->fields);
    headers.add("Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.data());
  } else if (const auto* multipart = std::get_if<HttpMultipartBody>(&request.body)) {
    mime = std::make_unique<CurlMime>(handle);
    for (const auto& [name, value] : multipart->text_parts) {
      curl_mimepart* part = mime->add();
      check(curl_mime_name(part, name.c_str()), "part name");
      check(curl_mime_data(part, value.data(), value.size()), "part data");
    }
    for (const HttpFilePart& file : multipart->file_parts) {
      curl_mimepart* part = mime->add();
      check(curl_mime_name(part, file.name.c_str()), "part name");
      // Streamed from the file while the request goes out; never read whole into memory.
      if (curl_mime_filedata(part, file.file.c_str()) != CURLE_OK) {
        throw CloudApiException(Failure::kInvalid, "cannot read " + file.file.string());
      }
      // curl_mime_filedata has set the name from the path, so the wanted one has to come after it.
      check(curl_mime_filename(part, file.file_name.c_str()), "part file name");
      check(curl_mime_type(part, file.content_type.c_str()), "part type");
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime->get());
  }
  if (request.method == "GET") {
    if (!std::holds_alternative<std::monostate>(request.body)) {
      // A body option has already switched the handle to POST; HTTPGET would drop the body, so
      // just the method word is changed.
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST" || std::holds_alternative<std::monostate>(request.body)) {
    // PUT, DELETE and the like get their word here, as does a POST without a body. A POST with one
    // needs nothing: the body option already chose the method.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
  }

  const std::string cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  const std::string where = transfer.label + ": ";
  // The flags come before the switch because an abort by a callback would otherwise end up under
  // kOther with libcurl's general text.
  if (transfer.too_large) {
    throw CloudApiException(
        Failure::kTooLarge,
        where + "answer larger than " + std::to_string(request.config.max_body_bytes) + " bytes");
  }
  if (transfer.stalled) {
    throw CloudApiException(
        Failure::kTimeout,
        where + "no data for " + std::to_string(request.config.socket_timeout.count()) + " ms");
  }
  if (transfer.write_failed) {
    throw CloudApiException(Failure::kOther,
                            where + "cannot write the download: " + std::strerror(errno));
  }
  switch (code) {
    // The connect time-out arrives here as well, so a host that does not respond in time gives
    // kTimeout and not kConnect.
    case CURLE_OPERATION_TIMEDOUT:
      throw CloudApiException(Failure::kTimeout, where + cause);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      throw CloudApiException(Failure::kConnect, where + cause);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      throw CloudApiException(Failure::kTls, where + cause);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_READ_ERROR:
      throw CloudApiException(Failure::kInvalid, where + cause);
    case CURLE_TOO_MANY_REDIRECTS:
      throw CloudApiException(Failure::kInvalid, where + cause);
    default:
      throw CloudApiException(Failure::kOther, where + cause);
  }
}

}  // namespace pacenet::cloud
