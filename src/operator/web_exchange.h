#pragma once
// WebExchange: one request of the web interface as the filter and the controllers see it: the
// method, the decoded path, the query and form fields, the body (already read within the size
// limit), the session the filter found, and helpers that write the response once.
//
// Thread-safety: belongs to the request thread that handles it.

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "operator/web_session_store.h"

namespace pacenet::ops {

class WebExchange {
 public:
  // REQUIRES: `path` is the request's decoded path; `query` and `form` are decoded fields.
  WebExchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
              std::string path, std::multimap<std::string, std::string> query, std::string body,
              std::multimap<std::string, std::string> form);

  Poco::Net::HTTPServerRequest& request() { return request_; }
  Poco::Net::HTTPServerResponse& response() { return response_; }
  const std::string& method() const { return request_.getMethod(); }
  const std::string& path() const { return path_; }
  const std::string& body() const { return body_; }
  // The first value of a query or form field.
  std::optional<std::string> query(const std::string& name) const;
  std::optional<std::string> form(const std::string& name) const;
  // A query field as a whole number in [min, max]; `fallback` when absent. Throws
  // std::invalid_argument naming the field for anything else (the router answers 400).
  long long query_number(const std::string& name, long long fallback, long long min,
                         long long max) const;

  // Set by the security filter.
  std::optional<WebSession> session;
  const std::optional<WebPrincipal>& principal() const;

  // Each writes the whole response; only the first call of any of them has an effect.
  void send(int status, const std::string& content_type, const std::string& body);
  void send_html(const std::string& html, int status = 200);
  void send_json(const nlohmann::json& json, int status = 200);
  void send_text(int status, const std::string& text);
  void redirect(const std::string& location);
  // An answer that says what went wrong, in the form the client asked for: JSON
  // {"status": …, "error": …} when wants_json(), else a page in the site's layout (with a link
  // back) when `templates` is set, else plain text.
  void send_error(int status, const std::string& message);
  bool responded() const { return responded_; }

  // Whether the client asks for JSON: a path under /api/ or an Accept header that names JSON
  // before (or without) HTML.
  bool wants_json() const;

  // The page templates for send_error(); set by the server for every request.
  const class WebTemplates* templates = nullptr;

 private:
  Poco::Net::HTTPServerRequest& request_;
  Poco::Net::HTTPServerResponse& response_;
  const std::string path_;
  const std::multimap<std::string, std::string> query_;
  const std::string body_;
  const std::multimap<std::string, std::string> form_;
  bool responded_ = false;
};

// The data every page's layout needs: title, user, role, CSRF token.
nlohmann::json layout_data(const WebExchange& exchange, const std::string& title);

// The fields of an application/x-www-form-urlencoded text ('+' is a space). Throws
// std::invalid_argument for a bad percent escape.
std::multimap<std::string, std::string> parse_form_fields(std::string_view text);

}  // namespace pacenet::ops
