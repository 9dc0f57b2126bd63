#include "cloud/cloud_file_client.h"

#include <Poco/Logger.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "cloud/cloud_api_exception.h"
#include "cloud/cloud_task_pool.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

namespace {

// A temporary file of one upload, removed when this goes, whatever happened.
class UploadFile {
 public:
  UploadFile(const std::filesystem::path& dir, const std::string& prefix, std::string_view content,
             Poco::Logger& log)
      : log_(log) {
    std::string pattern = (dir / (prefix + "XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());  // mode 0600
    if (fd < 0) {
      throw std::runtime_error("cannot make a temporary upload file in " + dir.string() + ": " +
                               std::strerror(errno));
    }
    path_ = pattern;
    // The destructor does not run for a constructor that throws: the file goes here then.
    try {
      write_all(fd, content);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      throw;
    }
  }
  ~UploadFile() {
    std::error_code error;
    if (!std::filesystem::remove(path_, error) || error) {
      log_.warning("The temporary upload file %s could not be removed: %s", path_.string(),
                   error ? error.message() : std::string("it was gone"));
    }
  }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  // Writes `content` to `fd` and closes it, or throws.
  void write_all(int fd, std::string_view content) const {
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot write the temporary upload file " + path_.string() + ": " +
                                 std::strerror(error));
      }
      written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      throw std::runtime_error("cannot write the temporary upload file " + path_.string());
    }
  }

  Poco::Logger& log_;
  std::filesystem::path path_;
};

}  // namespace

CloudFileClient::CloudFileClient(CloudHttpClient& http, CloudCredentialHolder& credentials,
                                 app::StoredSettings& settings, CloudPathResolver& paths,
                                 runtime::ThreadPool* executor, NameSource name_source,
                                 CloudFileSettings file_settings, runtime::Clock& clock)
    : http_(http),
      credentials_(credentials),
      settings_(settings),
      paths_(paths),
      executor_(executor),
      name_source_(std::move(name_source)),
      file_settings_(std::move(file_settings)),
      clock_(clock),
      log_(runtime::get_logger("cloud.files")),
      client_(http.factory().build_client(http.own_tls())) {}

CloudFileClient::~CloudFileClient() {
  std::unique_lock lock(mutex_);
  // Each task ends within its request's time-outs; then nothing refers to this object any more.
  tasks_done_.wait(lock, [&] { return pending_ == 0; });
  lock.unlock();
  client_->close();
}

bool CloudFileClient::uploads_allowed() {
  if (!settings_.get_bool(kUploadEnabledKey).value_or(false)) {
    log_.debug("File uploads are switched off (%s)", std::string(kUploadEnabledKey));
    return false;
  }
  if (!credentials_.has_credential()) {
    log_.information("No file upload: not logged in to the cloud service");
    return false;
  }
  return true;
}

std::string CloudFileClient::upload_file_name(const std::string& name) const {
  const std::time_t seconds = static_cast<std::time_t>(clock_.now_utc_ms() / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[64] = {};
  const std::size_t length =
      std::strftime(stamp, sizeof stamp, file_settings_.date_pattern.c_str(), &utc);
  return std::string(stamp, length) + "-" + name;
}

bool CloudFileClient::upload_file(const std::string& name, std::string_view content) {
  if (!uploads_allowed()) return false;
  const UploadFile file(paths_.ensure_directory(), file_settings_.temp_prefix, content, log_);
  return send_upload(name, file.path());
}

bool CloudFileClient::upload_file(std::string_view content) {
  return upload_file(name_source_ ? name_source_() : std::string("upload"), content);
}

bool CloudFileClient::upload_path(const std::string& name, const std::filesystem::path& file) {
  return uploads_allowed() && send_upload(name, file);
}

bool CloudFileClient::send_upload(const std::string& name, const std::filesystem::path& file) {
  const auto credential = credentials_.current();
  if (!credential) return false;  // logged out in between
  const std::string values[] = {
      credential->user_name,    credential->account_id, credential->display_name, credential->email,
      credential->organisation, credential->team,       credential->country};
  HttpFields fields;
  for (std::size_t i = 0; i < std::size(kTextFields); ++i)
    fields.emplace_back(kTextFields[i], values[i]);
  const HttpFilePart part{kFileField, file, upload_file_name(name)};
  log_.information("Uploading %s to %s", part.file_name,
                   http_.url_for(http_.settings().upload_path));
  const std::string answer =
      http_.upload_multipart(http_.settings().upload_path, fields, part, client_);
  log_.information("Upload of %s done: %s", part.file_name, answer.substr(0, 200));
  return true;
}

std::future<bool> CloudFileClient::upload_file_async(std::string content) {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  auto task = std::make_shared<std::packaged_task<bool()>>([this, content = std::move(content)] {
    struct Done {
      CloudFileClient* client;
      ~Done() {
        std::lock_guard lock(client->mutex_);
        if (--client->pending_ == 0) client->tasks_done_.notify_all();
      }
    } done{this};
    return upload_file(content);
  });
  std::future<bool> result = task->get_future();
  runtime::ThreadPool& pool = executor_ != nullptr ? *executor_ : shared_cloud_task_pool();
  // packaged_task keeps the task's exception for the future: nothing escapes the pool's thread.
  if (!pool.submit([task] { (*task)(); })) {
    // Not queued: run it here so that the future completes and pending_ falls again.
    (*task)();
  }
  return result;
}

std::string CloudFileClient::fetch_text(const std::string& address) {
  try {
    HttpRequest request;
    request.url = address;
    request.config = http_.factory().build_request_config();
    request.config.max_redirects = file_settings_.max_redirects;
    return http_.send(std::move(request), client_).body;
  } catch (const std::exception& e) {
    std::throw_with_nested(
        CloudFetchError("fetching " + HttpClient::loggable_url(address) + " failed: " + e.what()));
  }
}

std::string CloudFileClient::query_text(std::string_view path, const HttpFields& query) {
  HttpRequest request;
  request.url = http_.url_for(path, query);
  request.config = http_.factory().build_request_config();
  return http_.send(std::move(request), client_).body;
}

void CloudFileClient::download_file(const std::string& address,
                                    const std::filesystem::path& target) {
  HttpRequest request;
  request.url = address;
  request.config = http_.long_request_config();
  request.config.max_body_bytes = std::size_t{4} << 30;
  if (http_.is_service_address(address)) {
    HttpHeaders identity = http_.identity_headers();
    request.headers.insert(request.headers.end(), identity.begin(), identity.end());
  } else {
    request.config.max_redirects = file_settings_.max_redirects;
  }
  log_.information("Downloading %s to %s", HttpClient::loggable_url(address), target.string());
  const HttpResponse response = client_->download(request, target);
  if (!response.ok()) throw CloudApiException::for_status(response.status, response.reason);
}

}  // namespace pacenet::cloud
