#pragma once
// The cloud service's HTTPS interface on a FakeCloud: log-in with known accounts, a token check
// on every other endpoint, status, version, file uploads (kept, parsed) and downloads, and JSON
// answers for the event and lookup paths. It answers through FakeCloud::set_http_handler, so the
// FakeCloud's canned replies are not used while it is installed; what it does not know gets 404.
//
// Also the helpers that read what a client sent: multipart forms, url-encoded forms and GZIP.
//
// Thread-safety: every method may be called from any thread.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_cloud/fake_cloud.h"

namespace pacenet::tools {

struct MultipartPart {
  std::string name;
  std::string file_name;  // empty for a text part
  std::string content_type;
  std::string content;
};

// The parts of a multipart/form-data request, in order. Throws std::runtime_error when the body
// is not such a form.
std::vector<MultipartPart> parse_multipart(const RecordedRequest& request);
// The name=value pairs of an application/x-www-form-urlencoded body (or query), decoded.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);
// The data in a GZIP stream. Throws std::runtime_error when it is not one.
std::string gunzip(std::string_view bytes);

struct FakeApiPaths {
  std::string login = "/api/v1/auth/login";
  std::string status = "/api/v1/relay/status";
  std::string version = "/api/v1/relay/version";
  std::string upload = "/api/v1/files";
  // Prefixes: every path under them is answered from set_json().
  std::string events = "/api/v1/events";
  std::string segments = "/api/v1/segments";
  std::string lookups = "/api/v1/lookups";
  std::string downloads = "/downloads";
};

class FakeCloudApi {
 public:
  static constexpr const char* kTokenHeader = "X-Pacenet-Token";

  struct Upload {
    RecordedRequest request;
    std::vector<MultipartPart> parts;
  };

  // Installs the handler on `cloud`, which must outlive this object; the destructor removes it.
  explicit FakeCloudApi(FakeCloud& cloud, FakeApiPaths paths = {});
  ~FakeCloudApi();
  FakeCloudApi(const FakeCloudApi&) = delete;
  FakeCloudApi& operator=(const FakeCloudApi&) = delete;

  // A user who can log in; the login answer is {"token": token} plus `profile`'s members.
  void add_account(const std::string& user, const std::string& password, const std::string& token,
                   nlohmann::json profile = nlohmann::json::object());
  // Whether endpoints other than log-in and downloads need a known token (default true).
  void require_token(bool required);
  // Whether WebSocket upgrades need a known token too (401 otherwise; default false).
  void require_token_on_upgrades(bool required);
  // The token the login of `user` gives from now on; the old one is known no more.
  void renew_token(const std::string& user, const std::string& token);
  // The answer of the version path: {"version": text} (none: 404).
  void set_latest_version(std::optional<std::string> version);
  void set_status(nlohmann::json status);
  // The JSON answer of an event, segment or lookup path (exact path, without query).
  void set_json(const std::string& path, nlohmann::json answer);
  // The body of a download path (exact path).
  void set_file(const std::string& path, std::string content);
  // Uploads received, in order.
  std::vector<Upload> uploads() const;

  const FakeApiPaths& paths() const { return paths_; }

 private:
  HttpReply answer(const RecordedRequest& request);
  HttpReply login(const RecordedRequest& request);

  FakeCloud& cloud_;
  const FakeApiPaths paths_;

  mutable std::mutex mutex_;
  struct Account {
    std::string password;
    std::string token;
    nlohmann::json profile;
  };
  std::map<std::string, Account> accounts_;     // guarded by mutex_
  bool token_required_ = true;                  // guarded by mutex_
  std::optional<std::string> version_;          // guarded by mutex_
  nlohmann::json status_;                       // guarded by mutex_
  std::map<std::string, nlohmann::json> json_;  // guarded by mutex_
  std::map<std::string, std::string> files_;    // guarded by mutex_
  std::vector<Upload> uploads_;                 // guarded by mutex_
};

}  // namespace pacenet::tools
