#include "fake_cloud/fake_cloud_api.h"

#include <Poco/String.h>
#include <Poco/URI.h>
#include <zlib.h>

#include <stdexcept>

namespace pacenet::tools {

namespace {

std::string path_only(const std::string& uri) { return uri.substr(0, uri.find_first_of("?#")); }

std::string header_of(const RecordedRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

// The value of `attribute` in a header value such as `form-data; name="a"; filename="b"`.
std::string attribute_of(std::string_view header, std::string_view attribute) {
  std::size_t at = 0;
  while ((at = header.find(attribute, at)) != std::string_view::npos) {
    const bool starts = at == 0 || header[at - 1] == ' ' || header[at - 1] == ';';
    const std::size_t after = at + attribute.size();
    if (starts && after < header.size() && header[after] == '=') {
      std::string_view value = header.substr(after + 1);
      if (value.starts_with('"')) {
        value.remove_prefix(1);
        return std::string(value.substr(0, value.find('"')));
      }
      return std::string(value.substr(0, value.find(';')));
    }
    at = after;
  }
  return "";
}

HttpReply json_reply(int status, const nlohmann::json& body, std::string reason = {}) {
  return HttpReply{status, {{"Content-Type", "application/json"}}, body.dump(), std::move(reason)};
}

}  // namespace

std::vector<MultipartPart> parse_multipart(const RecordedRequest& request) {
  const std::string type = header_of(request, "Content-Type");
  if (type.find("multipart/form-data") == std::string::npos) {
    throw std::runtime_error("not a multipart form: " + type);
  }
  const std::string boundary = attribute_of(type, "boundary");
  if (boundary.empty()) throw std::runtime_error("multipart form without a boundary");
  const std::string delimiter = "--" + boundary;
  const std::string_view body = request.body;
  std::vector<MultipartPart> parts;
  std::size_t at = body.find(delimiter);
  if (at == std::string_view::npos) throw std::runtime_error("multipart form without parts");
  for (;;) {
    at += delimiter.size();
    if (body.substr(at, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n") throw std::runtime_error("broken multipart delimiter");
    at += 2;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) throw std::runtime_error("part without headers end");
    MultipartPart part;
    std::string_view head = body.substr(at, head_end - at);
    while (!head.empty()) {
      const std::size_t line_end = head.find("\r\n");
      const std::string_view line = head.substr(0, line_end);
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        if (Poco::icompare(name, "Content-Disposition") == 0) {
          part.name = attribute_of(value, "name");
          part.file_name = attribute_of(value, "filename");
        } else if (Poco::icompare(name, "Content-Type") == 0) {
          part.content_type = value;
        }
      }
      if (line_end == std::string_view::npos) break;
      head.remove_prefix(line_end + 2);
    }
    const std::size_t content = head_end + 4;
    const std::size_t next = body.find("\r\n" + delimiter, content);
    if (next == std::string_view::npos) throw std::runtime_error("part without an end");
    part.content = body.substr(content, next - content);
    parts.push_back(std::move(part));
    at = next + 2;
  }
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!text.empty()) {
    const std::string_view pair = text.substr(0, text.find('&'));
    const std::size_t equals = pair.find('=');
    std::string name;
    std::string value;
    std::string raw_name(pair.substr(0, equals));
    std::string raw_value(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    for (std::string* raw : {&raw_name, &raw_value}) {
      for (char& c : *raw) {
        if (c == '+') c = ' ';
      }
    }
    Poco::URI::decode(raw_name, name);
    Poco::URI::decode(raw_value, value);
    fields.emplace_back(std::move(name), std::move(value));
    if (pair.size() == text.size()) break;
    text.remove_prefix(pair.size() + 1);
  }
  return fields;
}

std::string gunzip(std::string_view bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflate not set up");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("not a whole GZIP stream");
  return out;
}

FakeCloudApi::FakeCloudApi(FakeCloud& cloud, FakeApiPaths paths)
    : cloud_(cloud), paths_(std::move(paths)) {
  cloud_.set_http_handler([this](const RecordedRequest& request) { return answer(request); });
}

FakeCloudApi::~FakeCloudApi() {
  cloud_.set_upgrade_check({});
  cloud_.set_http_handler({});
}

void FakeCloudApi::add_account(const std::string& user, const std::string& password,
                               const std::string& token, nlohmann::json profile) {
  std::lock_guard lock(mutex_);
  accounts_[user] = Account{password, token, std::move(profile)};
}

void FakeCloudApi::require_token_on_upgrades(bool required) {
  if (!required) {
    cloud_.set_upgrade_check({});
    return;
  }
  cloud_.set_upgrade_check([this](const RecordedRequest& request) {
    const std::string token = header_of(request, kTokenHeader);
    std::lock_guard lock(mutex_);
    for (const auto& [user, account] : accounts_) {
      if (!token.empty() && account.token == token) return 0;
    }
    return 401;
  });
}

void FakeCloudApi::renew_token(const std::string& user, const std::string& token) {
  std::lock_guard lock(mutex_);
  accounts_.at(user).token = token;
}

void FakeCloudApi::require_token(bool required) {
  std::lock_guard lock(mutex_);
  token_required_ = required;
}

void FakeCloudApi::set_latest_version(std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

void FakeCloudApi::set_status(nlohmann::json status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

void FakeCloudApi::set_json(const std::string& path, nlohmann::json answer) {
  std::lock_guard lock(mutex_);
  json_[path] = std::move(answer);
}

void FakeCloudApi::set_file(const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(content);
}

std::vector<FakeCloudApi::Upload> FakeCloudApi::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

HttpReply FakeCloudApi::login(const RecordedRequest& request) {
  if (request.method != "POST") return json_reply(405, {{"message", "POST only"}});
  std::string user;
  std::string password;
  for (const auto& [name, value] : parse_form(request.body)) {
    if (name == "username") user = value;
    if (name == "password") password = value;
  }
  std::lock_guard lock(mutex_);
  const auto found = accounts_.find(user);
  if (found == accounts_.end() || found->second.password != password) {
    return json_reply(401, {{"message", "Unknown user or wrong password"}}, "Unauthorized");
  }
  nlohmann::json answer = found->second.profile;
  answer["token"] = found->second.token;
  return json_reply(200, answer);
}

HttpReply FakeCloudApi::answer(const RecordedRequest& request) {
  const std::string path = path_only(request.uri);
  if (path == paths_.login) return login(request);
  std::lock_guard lock(mutex_);
  if (const auto file = files_.find(path); file != files_.end()) {
    return HttpReply{200, {{"Content-Type", "application/octet-stream"}}, file->second};
  }
  if (token_required_) {
    const std::string token = header_of(request, kTokenHeader);
    bool known = false;
    for (const auto& [user, account] : accounts_) known = known || account.token == token;
    if (token.empty() || !known) {
      return json_reply(401, {{"message", "Token missing or not valid"}}, "Unauthorized");
    }
  }
  if (path == paths_.status) return json_reply(200, status_);
  if (path == paths_.version) {
    if (!version_) return json_reply(404, {{"message", "no version published"}});
    return json_reply(200, {{"version", *version_}});
  }
  if (path == paths_.upload && request.method == "POST") {
    Upload upload{request, {}};
    try {
      upload.parts = parse_multipart(request);
    } catch (const std::exception& e) {
      return json_reply(400, {{"message", e.what()}}, "Bad Request");
    }
    std::string stored;
    for (const auto& part : upload.parts) {
      if (!part.file_name.empty()) stored = part.file_name;
    }
    uploads_.push_back(std::move(upload));
    return json_reply(201, {{"stored", stored}}, "Created");
  }
  if (const auto json = json_.find(path); json != json_.end()) return json_reply(200, json->second);
  return json_reply(404, {{"message", "no such path: " + path}}, "Not Found");
}

}  // namespace pacenet::tools
