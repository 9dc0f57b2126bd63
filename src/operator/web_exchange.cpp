#include "operator/web_exchange.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <charconv>
#include <stdexcept>

#include "operator/web_templates.h"

namespace pacenet::ops {

WebExchange::WebExchange(Poco::Net::HTTPServerRequest& request,
                         Poco::Net::HTTPServerResponse& response, std::string path,
                         std::multimap<std::string, std::string> query, std::string body,
                         std::multimap<std::string, std::string> form)
    : request_(request),
      response_(response),
      path_(std::move(path)),
      query_(std::move(query)),
      body_(std::move(body)),
      form_(std::move(form)) {}

std::optional<std::string> WebExchange::query(const std::string& name) const {
  auto found = query_.find(name);
  if (found == query_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> WebExchange::form(const std::string& name) const {
  auto found = form_.find(name);
  if (found == form_.end()) return std::nullopt;
  return found->second;
}

long long WebExchange::query_number(const std::string& name, long long fallback, long long min,
                                    long long max) const {
  const auto text = query(name);
  if (!text) return fallback;
  long long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || text->empty() || value < min ||
      value > max) {
    throw std::invalid_argument("query field " + name + " must be a whole number from " +
                                std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

const std::optional<WebPrincipal>& WebExchange::principal() const {
  static const std::optional<WebPrincipal> none;
  return session ? session->principal : none;
}

void WebExchange::send(int status, const std::string& content_type, const std::string& body) {
  if (responded_) return;
  responded_ = true;
  response_.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  response_.setContentType(content_type);
  response_.setContentLength64(static_cast<Poco::Int64>(body.size()));
  if (!response_.has("Cache-Control")) response_.set("Cache-Control", "no-store");
  std::ostream& out = response_.send();
  if (request_.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD) out << body;
}

void WebExchange::send_html(const std::string& html, int status) {
  send(status, "text/html; charset=utf-8", html);
}

void WebExchange::send_json(const nlohmann::json& json, int status) {
  // Replace bad UTF-8 from stored texts instead of throwing halfway through a response.
  send(status, "application/json",
       json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void WebExchange::send_text(int status, const std::string& text) {
  send(status, "text/plain; charset=utf-8", text + "\n");
}

void WebExchange::redirect(const std::string& location) {
  if (responded_) return;
  response_.set("Location", location);
  send(302, "text/plain; charset=utf-8", "");
}

bool WebExchange::wants_json() const {
  if (path_.rfind("/api/", 0) == 0) return true;
  const std::string accept = request_.get("Accept", "");
  const std::size_t json = accept.find("application/json");
  if (json == std::string::npos) return false;
  const std::size_t html = accept.find("text/html");
  return html == std::string::npos || json < html;
}

void WebExchange::send_error(int status, const std::string& message) {
  if (wants_json()) {
    send_json({{"status", status}, {"error", message}}, status);
    return;
  }
  if (templates == nullptr) {
    send_text(status, message);
    return;
  }
  const std::string reason = Poco::Net::HTTPResponse::getReasonForStatus(
      static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  const bool logged_in = principal().has_value();
  const nlohmann::json data{{"status", status},
                            {"message", message},
                            {"back", logged_in ? "/" : "/login"},
                            {"back_text", logged_in ? "Back to the status page" : "Log in"}};
  send_html(templates->render_page(
                "error", data, layout_data(*this, reason + " (" + std::to_string(status) + ")")),
            status);
}

nlohmann::json layout_data(const WebExchange& exchange, const std::string& title) {
  nlohmann::json data{{"title", title}};
  if (exchange.session) data["csrf"] = exchange.session->csrf_token;
  if (const auto& principal = exchange.principal()) {
    data["user"] = {{"name", principal->name}, {"role", principal->role}};
    data["operator"] = principal->role == "OPERATOR";
  }
  return data;
}

std::multimap<std::string, std::string> parse_form_fields(std::string_view text) {
  std::multimap<std::string, std::string> fields;
  auto decode = [](std::string_view part) {
    std::string plus(part);
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    std::string out;
    try {
      Poco::URI::decode(plus, out);
    } catch (const Poco::Exception&) {
      throw std::invalid_argument("bad percent escape in a form field");
    }
    return out;
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        fields.emplace(decode(pair), "");
      } else {
        fields.emplace(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return fields;
}

}  // namespace pacenet::ops
