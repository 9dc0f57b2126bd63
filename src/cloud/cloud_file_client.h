#pragma once
// CloudFileClient: moves files between the relay and the cloud service over HTTPS.
//  - upload_file: when file uploads are switched on (stored setting kUploadEnabledKey) and a
//    credential is stored, POSTs the content as a multipart form to base_url + upload_path: seven
//    text fields from the credential (kTextFields, in order), then the file part kFileField named
//    "<UTC time in date_pattern>-<name>". The content goes through a temporary file (mkstemp, mode
//    0600, in the resolver's directory) that is removed on every path; the file is streamed, never
//    read whole. The request carries the identity headers of the service's conventions.
//  - upload_file_async: the same on the executor given (or the shared cloud task pool); the
//    returned future completes when it ends, with its exception when it fails.
//  - fetch_text: a GET of any address (identity headers only for the service's own), following up
//    to max_redirects redirects when it carries none; every failure becomes CloudFetchError with
//    the cause nested (std::rethrow_if_nested).
//  - query_text: a GET of base_url + path + query; a status that is not 2xx raises
//    CloudApiException.
//  - download_file: a GET written to a file that replaces the target only once it is whole.
// The client owns an HTTP client of its own (long uploads do not hold the shared pool's
// connections), of the trust variant the stored settings pick when it is made.
//
// Thread-safety: every method may be called from any thread at the same time. The destructor
// waits for the asynchronous uploads it started (each is bounded by its time-outs).

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cloud/cloud_credential_holder.h"
#include "cloud/cloud_http_client.h"
#include "cloud/cloud_path_resolver.h"
#include "core/stored_settings.h"
#include "runtime/thread_pool.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

// A fetch_text() that failed; the cause is nested.
class CloudFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CloudFileSettings {
  // strftime pattern of the time in an uploaded file's name (UTC).
  std::string date_pattern = "%Y%m%d-%H%M%S";
  std::string temp_prefix = "upload-";
  int max_redirects = 5;
};

class CloudFileClient {
 public:
  static constexpr const char* kUploadEnabledKey = "cloud.files.upload.enabled";  // default false
  static constexpr const char* kFileField = "file";
  // The text fields of an upload, in order: user, account, name, email, organisation, team,
  // country of the stored credential.
  static constexpr const char* kTextFields[] = {"user",         "account", "name",   "email",
                                                "organisation", "team",    "country"};

  // The name part of an uploaded file's name.
  using NameSource = std::function<std::string()>;

  // Every reference must outlive the client; `executor` may be null (the shared cloud task pool
  // runs asynchronous uploads then). Builds the client's own HTTP client now.
  CloudFileClient(CloudHttpClient& http, CloudCredentialHolder& credentials,
                  app::StoredSettings& settings, CloudPathResolver& paths,
                  runtime::ThreadPool* executor, NameSource name_source,
                  CloudFileSettings file_settings = {},
                  runtime::Clock& clock = runtime::SystemClock::instance());
  // Waits for the asynchronous uploads, then closes the client's HTTP client.
  ~CloudFileClient();
  CloudFileClient(const CloudFileClient&) = delete;
  CloudFileClient& operator=(const CloudFileClient&) = delete;

  // Uploads `content` as a file named after `name`. Returns false, having sent nothing and made
  // no file, when uploads are off or no credential is stored; true once the service took it.
  // Throws CloudApiException (status and reason for an answer that is not 2xx) and
  // std::runtime_error when the temporary file cannot be written.
  bool upload_file(const std::string& name, std::string_view content);
  // upload_file(name_source(), content).
  bool upload_file(std::string_view content);
  // Uploads the file at `file` as it is, streamed (nothing is copied). As upload_file otherwise.
  bool upload_path(const std::string& name, const std::filesystem::path& file);
  // upload_file(content) on the executor. The future holds its result or exception.
  std::future<bool> upload_file_async(std::string content);

  // The body of a GET of `address`. Throws CloudFetchError (cause nested) on any failure,
  // including a status that is not 2xx.
  std::string fetch_text(const std::string& address);
  // The body of a GET of base_url + path with `query`. Throws CloudApiException.
  std::string query_text(std::string_view path, const HttpFields& query);
  // GETs `address` into `target` (see HttpClient::download). Throws CloudApiException, with the
  // status for an answer that is not 2xx; `target` is then unchanged.
  void download_file(const std::string& address, const std::filesystem::path& target);

  // The upload file name for `name` at the clock's current time.
  std::string upload_file_name(const std::string& name) const;
  const std::shared_ptr<HttpClient>& client() const { return client_; }

 private:
  bool uploads_allowed();
  // The upload itself, once uploads_allowed() said yes.
  bool send_upload(const std::string& name, const std::filesystem::path& file);

  CloudHttpClient& http_;
  CloudCredentialHolder& credentials_;
  app::StoredSettings& settings_;
  CloudPathResolver& paths_;
  runtime::ThreadPool* const executor_;
  const NameSource name_source_;
  const CloudFileSettings file_settings_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  const std::shared_ptr<HttpClient> client_;

  std::mutex mutex_;
  std::condition_variable tasks_done_;  // pending_ fell to 0; guarded by mutex_
  std::size_t pending_ = 0;             // asynchronous uploads not ended; guarded by mutex_
};

}  // namespace pacenet::cloud
