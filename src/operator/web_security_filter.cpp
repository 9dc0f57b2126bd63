/*
 * Checks each request before its handler runs, and serves the login and logout that change what
 * those checks see. apply() loads the session into the exchange, tests the CSRF token and the URL
 * rule, and either lets the request go on or answers it. The handlers added by add_routes() run
 * behind apply() and rely on the session it has set. A login replaces that session and its cookie,
 * a logout removes both.
 */
#include "operator/web_security_filter.h"

#include <Poco/Logger.h>
#include <Poco/Net/NameValueCollection.h>
#include <fmt/format.h>

#include "operator/log_text.h"
#include "operator/login_throttle.h"
#include "operator/password_hash.h"
#include "operator/web_push_service.h"
#include "runtime/logging.h"

namespace pacenet::ops {

// An unknown method counts as changing state, so it needs a token. FrontHandler asks the same
// question to decide whether to read the body.
bool is_state_changing(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

WebSecurityFilter::WebSecurityFilter(const WebSecurityConfig& config, WebSessionStore& sessions,
                                     const WebTemplates& templates, WebPushService* push,
                                     LoginThrottle* throttle)
    : config_(config),
      sessions_(sessions),
      templates_(templates),
      push_(push),
      throttle_(throttle),
      log_(runtime::get_logger("ops.web.security")) {}

std::string WebSecurityFilter::session_cookie(const Poco::Net::HTTPServerRequest& request) {
  Poco::Net::NameValueCollection cookies;
  request.getCookies(cookies);
  return cookies.get(kCookieName, "");
}

void WebSecurityFilter::set_session_cookie(Poco::Net::HTTPServerResponse& response,
                                           const std::string& id) {
  std::string cookie = std::string(kCookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
  // Max-Age=0 makes the browser drop the cookie at once; logout() passes an empty id for this.
  if (id.empty()) cookie += "; Max-Age=0";
  response.add("Set-Cookie", cookie);
}

// Gives a visitor without a session a new one. The cookie is a response header, so this must run
// before the answer is sent.
WebSession WebSecurityFilter::ensure_session(WebExchange& exchange) {
  if (exchange.session) return *exchange.session;
  exchange.session = sessions_.create();
  set_session_cookie(exchange.response(), exchange.session->id);
  return *exchange.session;
}

bool WebSecurityFilter::apply(WebExchange& exchange) {
  const std::string id = session_cookie(exchange.request());
  if (!id.empty()) exchange.session = sessions_.find(id);
  // The rule is chosen here but, apart from the JSON case below, applied only after the token
  // check: a POST with a wrong token gets 403 even where the rule would send 401.
  const WebUrlRule& rule = config_.rule_for(exchange.path());
  if (!exchange.principal() && exchange.wants_json() &&
      !WebSecurityConfig::allows(rule, exchange.principal())) {
    // A script gets an answer it can read, not the login page (nor a CSRF refusal).
    exchange.send_error(401, "login required");
    return false;
  }

  if (is_state_changing(exchange.method())) {
    std::string token = exchange.request().get(std::string(WebSecurityConfig::kCsrfHeader), "");
    // A script can send the token as a header, a plain HTML form carries it as a field. The header
    // wins when both are present.
    if (token.empty())
      token = exchange.form(std::string(WebSecurityConfig::kCsrfField)).value_or("");
    // A request without a session is refused too. Past this point a state-changing request
    // therefore has a session, which login() and logout() dereference without a test.
    if (!exchange.session || token.empty() ||
        !constant_time_equal(token, exchange.session->csrf_token)) {
      log_.warning(fmt::format("{} {} from {} refused: CSRF token missing or wrong",
                               log_text(exchange.method(), 16), log_text(exchange.path()),
                               exchange.request().clientAddress().host().toString()));
      exchange.send_error(403,
                          "The form was out of date (its security token is missing or wrong). "
                          "Load the page again and repeat what you did.");
      return false;
    }
  }

  const auto& principal = exchange.principal();
  if (WebSecurityConfig::allows(rule, principal)) return true;
  if (principal) {
    exchange.send_error(403, "User " + principal->name + " (" + principal->role +
                                 ") may not use this page; an operator may.");
    return false;
  }
  // The shortened text finds both "websocket" and "WebSocket". A redirect to the login page would
  // not complete such a handshake, so an upgrade gets the 401 below.
  const bool upgrade = exchange.request().get("Upgrade", "").find("ebsocket") != std::string::npos;
  if (exchange.method() == "GET" && !upgrade) {
    // The session must exist before the redirect: it holds the saved target, and its cookie
    // travels with this answer.
    const WebSession session = ensure_session(exchange);
    if (exchange.path().rfind("/api/", 0) != 0) {
      std::string target = exchange.request().getURI();
      // A target that starts with "//" is not saved, because a browser reads such a redirect as
      // naming another host.
      if (target.rfind('/', 0) == 0 && target.rfind("//", 0) != 0) {
        sessions_.set_saved_target(session.id, target);
      }
    }
    exchange.redirect(std::string(WebSecurityConfig::kLoginPath));
    return false;
  }
  exchange.send_error(401, "Log in first.");
  return false;
}

void WebSecurityFilter::add_routes(WebRouter& router) {
  const std::string login_path(WebSecurityConfig::kLoginPath);
  router.add("GET", login_path, [this](WebExchange& e) { login_page(e); });
  router.add("POST", login_path, [this](WebExchange& e) { login(e); });
  router.add("POST", std::string(WebSecurityConfig::kLogoutPath),
             [this](WebExchange& e) { logout(e); });
}

void WebSecurityFilter::login_page(WebExchange& exchange) {
  if (exchange.principal()) {
    exchange.redirect(std::string(WebSecurityConfig::kDefaultTarget));
    return;
  }
  // The form needs a CSRF token and the token belongs to a session, so an anonymous visitor gets
  // one here. Without it apply() would refuse the POST.
  const WebSession session = ensure_session(exchange);
  nlohmann::json data{{"csrf", session.csrf_token},
                      {"error", exchange.query("error").has_value()},
                      {"logout", exchange.query("logout").has_value()}};
  // The value comes from the URL, so it reaches the page only as one to three digits: "12" is
  // passed on, "12s" and "1234" are left out.
  if (const auto wait = exchange.query("wait");
      wait && !wait->empty() && wait->find_first_not_of("0123456789") == std::string::npos &&
      wait->size() <= 3) {
    data["wait"] = *wait;
  }
  exchange.send_html(
      templates_.render_page("login", data, {{"title", "Log in"}, {"csrf", session.csrf_token}}));
}

void WebSecurityFilter::login(WebExchange& exchange) {
  const std::string user = exchange.form("username").value_or("");
  const std::string password = exchange.form("password").value_or("");
  const std::string address = exchange.request().clientAddress().host().toString();
  if (throttle_ != nullptr) {
    const auto wait = throttle_->wait_for(user, address);
    // The wait is rounded up to whole seconds: 1500 gives (1500 + 999) / 1000 = 2, and 1 gives 1,
    // so a refused user is not told to wait 0 seconds.
    if (wait.count() > 0) {
      // Refused before the password is looked at: the right one waits too.
      exchange.redirect(std::string(WebSecurityConfig::kLoginPath) +
                        "?wait=" + std::to_string((wait.count() + 999) / 1000));
      return;
    }
  }
  const auto principal = config_.authenticate(user, password);
  if (!principal) {
    log_.warning(
        fmt::format("web login failed for user '{}' from {}", log_text(user, 64), address));
    if (throttle_ != nullptr) throttle_->failed(user, address);
    exchange.redirect(std::string(WebSecurityConfig::kLoginFailure));
    return;
  }
  if (throttle_ != nullptr) throttle_->succeeded(user, address);
  // Taken from the old session before the login below replaces it in the exchange.
  std::string target = exchange.session->saved_target;
  if (target.empty() || target.rfind('/', 0) != 0 || target.rfind("//", 0) == 0) {
    target = WebSecurityConfig::kDefaultTarget;
  }
  // The session continues under a new id, so an id known before the login does not become a
  // logged-in one. The new cookie must go out with this answer, or the browser would keep sending
  // the old id.
  const WebSession fresh = sessions_.login(exchange.session->id, *principal);
  exchange.session = fresh;
  set_session_cookie(exchange.response(), fresh.id);
  log_.information("web user '%s' (%s) logged in from %s", principal->name, principal->role,
                   exchange.request().clientAddress().host().toString());
  exchange.redirect(target);
}

void WebSecurityFilter::logout(WebExchange& exchange) {
  // A copy, because the session is cleared below while the id is still needed for the push service
  // and the store.
  const std::string id = exchange.session->id;
  if (push_ != nullptr) push_->end_session(id);
  sessions_.invalidate(id);
  if (exchange.principal()) {
    log_.information("web user '%s' logged out", exchange.principal()->name);
  }
  exchange.session.reset();
  set_session_cookie(exchange.response(), "");
  exchange.redirect(std::string(WebSecurityConfig::kLogoutSuccess));
}

}  // namespace pacenet::ops
