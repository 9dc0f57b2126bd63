// Feeds arbitrary text to what the web interface reads before anyone has logged in: the request
// target (taken apart as the front handler does), the URL rules that decide who may go on, the
// static-file resolution and the form fields of a body. Besides the sanitizers it checks that
//  - the link commands' paths always need the operator role and only the login page, the static
//    files and the icon are open to anyone;
//  - a static file found lies under the web root (never the file or directory kept beside it,
//    which links inside the root point at) and is a regular file;
//  - form fields, written out again with every byte percent-escaped, read back the same;
// and that only the documented failures are thrown.
//
// Input: the request target up to the first line feed, the body after it. The target's text is
// also given to the static files as a relative path as it stands.

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "operator/operator_credentials.h"
#include "operator/password_hash.h"
#include "operator/web_exchange.h"
#include "operator/web_security_config.h"
#include "operator/web_static_files.h"

namespace {

namespace fs = std::filesystem;
using namespace pacenet::ops;

struct Site {
  fs::path dir;
  fs::path root;  // canonical
  std::unique_ptr<WebSecurityConfig> config;
  std::unique_ptr<WebStaticFiles> files;

  Site() {
    std::string pattern = (fs::temp_directory_path() / "web-input-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const fs::path web = dir / "static";
    fs::create_directories(web / "css");
    fs::create_directories(dir / "private");
    std::ofstream(web / "app.js") << "x";
    std::ofstream(web / "css" / "site.css") << "x";
    std::ofstream(web / ".hidden") << "x";
    std::ofstream(dir / "secret.txt") << "x";
    std::ofstream(dir / "private" / "key.txt") << "x";
    fs::create_symlink("../secret.txt", web / "secret.txt");
    fs::create_directory_symlink("../private", web / "private");
    fs::create_directory_symlink(".", web / "self");
    root = fs::canonical(web);
    files = std::make_unique<WebStaticFiles>(web);
    std::vector<OperatorCredentials::User> users;
    users.push_back({{"operator", std::string(WebSecurityConfig::kOperatorRole)},
                     PasswordHash::create("operator-password", PasswordHash::kMinIterations)});
    users.push_back({{"viewer", std::string(WebSecurityConfig::kViewerRole)},
                     PasswordHash::create("viewer-password", PasswordHash::kMinIterations)});
    config = std::make_unique<WebSecurityConfig>(
        std::make_shared<const OperatorCredentials>(std::move(users)));
  }
  ~Site() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Site& site() {
  static Site instance;
  return instance;
}

bool under(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.size() > prefix.size() &&
                            path.substr(0, prefix.size()) == prefix && path[prefix.size()] == '/');
}

void check_rule(const std::string& path) {
  const WebUrlRule& rule = site().config->rule_for(path);
  if (under(path, "/link") || under(path, "/api/link")) {
    if (rule.access != WebAccess::kRole || rule.role != WebSecurityConfig::kOperatorRole) {
      std::abort();
    }
  }
  if (rule.access == WebAccess::kPermitAll) {
    if (path != WebSecurityConfig::kLoginPath && path != "/favicon.ico" &&
        !under(path, "/static")) {
      std::abort();
    }
  }
  if (WebSecurityConfig::allows(rule, std::nullopt) != (rule.access == WebAccess::kPermitAll)) {
    std::abort();
  }
}

void check_static(std::string_view relative) {
  const auto found = site().files->resolve(relative);
  if (!found) return;
  const std::string text = found->string();
  const std::string root = site().root.string();
  if (text.size() <= root.size() + 1 || text.compare(0, root.size(), root) != 0 ||
      text[root.size()] != '/') {
    std::abort();
  }
  if (!fs::is_regular_file(*found)) std::abort();
}

std::string escape_all(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

void check_form(std::string_view body) {
  std::multimap<std::string, std::string> fields;
  try {
    fields = parse_form_fields(body);
  } catch (const std::invalid_argument&) {
    return;
  }
  std::string again;
  for (const auto& [name, value] : fields) {
    if (!again.empty()) again += '&';
    again += escape_all(name) + "=" + escape_all(value);
  }
  if (parse_form_fields(again) != fields) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  site();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view target = input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  check_static(target);
  check_form(body);

  std::string path;
  try {
    const Poco::URI uri{std::string(target)};
    path = uri.getPath();
    (void)uri.getQueryParameters();
  } catch (const Poco::Exception&) {
    return 0;  // the front handler answers 400
  }
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return 0;
  check_rule(path);
  if (path.rfind("/static/", 0) == 0) check_static(std::string_view(path).substr(8));
  return 0;
}
