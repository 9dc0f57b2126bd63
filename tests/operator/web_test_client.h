#pragma once
// Test helpers for the web interface: a launcher on an ephemeral loopback port with two users
// (cheap hashes), and an HTTP client that keeps the session cookie and never follows redirects.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "operator/operator_credentials.h"
#include "operator/password_hash.h"
#include "operator/web_security_filter.h"
#include "operator/web_server_launcher.h"

namespace pacenet::test {

inline constexpr const char* kOperatorPassword = "op-secret-1";
inline constexpr const char* kViewerPassword = "view-secret-2";

inline std::shared_ptr<const ops::OperatorCredentials> web_test_users(
    const std::string& operator_role = "OPERATOR") {
  using ops::OperatorCredentials;
  using ops::PasswordHash;
  std::vector<OperatorCredentials::User> users;
  users.push_back({{"operator", operator_role}, PasswordHash::create(kOperatorPassword, 1'000)});
  users.push_back({{"viewer", "VIEWER"}, PasswordHash::create(kViewerPassword, 1'000)});
  return std::make_shared<const OperatorCredentials>(std::move(users));
}

inline ops::WebServerSettings web_test_settings() {
  ops::WebServerSettings settings;
  settings.port = 0;
  settings.threads = 6;
  settings.push_max_connections = 2;
  settings.web_dir = std::filesystem::path(PACENET_SOURCE_DIR) / "web";
  settings.stop_timeout = runtime::Millis(500);
  settings.request_timeout = runtime::Millis(5'000);
  return settings;
}

struct WebResponse {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // the last value of each
  std::vector<std::string> cookies;            // Set-Cookie values

  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

class WebTestClient {
 public:
  explicit WebTestClient(std::uint16_t port) : port_(port) {}

  WebResponse get(const std::string& target,
                  const std::map<std::string, std::string>& headers = {}) {
    return send("GET", target, "", "", headers);
  }
  WebResponse post_form(const std::string& target, const std::map<std::string, std::string>& fields,
                        const std::map<std::string, std::string>& headers = {}) {
    std::string body;
    for (const auto& [key, value] : fields) {
      if (!body.empty()) body += '&';
      std::string k, v;
      Poco::URI::encode(key, "&=+", k);
      Poco::URI::encode(value, "&=+", v);
      body += k + "=" + v;
    }
    return send("POST", target, body, "application/x-www-form-urlencoded", headers);
  }

  WebResponse send(const std::string& method, const std::string& target, const std::string& body,
                   const std::string& content_type,
                   const std::map<std::string, std::string>& headers = {}) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port_);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!cookie_.empty()) {
      Poco::Net::NameValueCollection cookies;
      cookies.add(ops::WebSecurityFilter::kCookieName, cookie_);
      request.setCookies(cookies);
    }
    for (const auto& [key, value] : headers) request.set(key, value);
    if (!content_type.empty()) request.setContentType(content_type);
    if (!body.empty() || method == "POST") request.setContentLength(static_cast<int>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    WebResponse out;
    out.status = response.getStatus();
    Poco::StreamCopier::copyToString(in, out.body);
    for (const auto& [key, value] : response) {
      if (Poco::icompare(key, "Set-Cookie") == 0) {
        out.cookies.push_back(value);
        remember(value);
      } else {
        out.headers[key] = value;
      }
    }
    return out;
  }

  // GET /login, then POST it with the form's token. Returns the POST's response.
  WebResponse login(const std::string& user, const std::string& password) {
    const WebResponse page = get("/login");
    return post_form("/login",
                     {{"username", user}, {"password", password}, {"_csrf", csrf_of(page.body)}});
  }

  // The token of the first form on `html`.
  static std::string csrf_of(const std::string& html) {
    static const std::regex field(R"re(name="_csrf" value="([0-9a-f]+)")re");
    std::smatch match;
    if (!std::regex_search(html, match, field)) return "";
    return match[1];
  }
  // The token of the current session, read from a page.
  std::string csrf(const std::string& page = "/") { return csrf_of(get(page).body); }

  const std::string& cookie() const { return cookie_; }
  void set_cookie(std::string cookie) { cookie_ = std::move(cookie); }
  std::uint16_t port() const { return port_; }

 private:
  void remember(const std::string& set_cookie) {
    const std::string prefix = std::string(ops::WebSecurityFilter::kCookieName) + "=";
    if (set_cookie.rfind(prefix, 0) != 0) return;
    const std::size_t end = set_cookie.find(';');
    cookie_ = set_cookie.substr(prefix.size(), end - prefix.size());
    if (set_cookie.find("Max-Age=0") != std::string::npos) cookie_.clear();
  }

  std::uint16_t port_;
  std::string cookie_;
};

}  // namespace pacenet::test
