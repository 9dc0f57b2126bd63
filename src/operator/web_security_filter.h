#pragma once
// WebSecurityFilter: runs in front of every request of the web interface. It finds the session
// from the cookie, refuses a state-changing request (anything but GET, HEAD and OPTIONS) whose
// CSRF token does not match its session's (403), applies the first URL rule that matches the
// path, and answers the form login and logout.
//
// A request that a rule refuses: a logged-in user without the role gets 403; an anonymous GET is
// sent to the login page (302, also for a JSON endpoint) and the page is remembered as the target
// after login; any other anonymous request gets 401, and so does every request that asks for
// JSON (a path under /api/ or an Accept header naming JSON). The password is checked once, at
// login; the session then keeps only the principal, under a new id. Failed logins are slowed
// down by the throttle (per user name and per client address); a held-back attempt is sent back
// to the login page with the seconds to wait.
//
// Cookie: "relay_session", HttpOnly, SameSite=Strict, Path=/.
//
// Thread-safety: safe for concurrent requests (its parts are).

#include <optional>
#include <string>

#include "operator/web_exchange.h"
#include "operator/web_router.h"
#include "operator/web_security_config.h"
#include "operator/web_session_store.h"
#include "operator/web_templates.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::ops {

class LoginThrottle;
class WebPushService;

class WebSecurityFilter {
 public:
  static constexpr const char* kCookieName = "relay_session";

  // Every part must outlive the filter; `push` and `throttle` may be null.
  WebSecurityFilter(const WebSecurityConfig& config, WebSessionStore& sessions,
                    const WebTemplates& templates, WebPushService* push,
                    LoginThrottle* throttle = nullptr);

  // Sets exchange.session and decides. Returns true when the request may go on to its handler;
  // otherwise the response has been sent.
  bool apply(WebExchange& exchange);

  // GET and POST /login, POST /logout.
  void add_routes(WebRouter& router);

  // The session id of the request's cookie, or empty.
  static std::string session_cookie(const Poco::Net::HTTPServerRequest& request);
  static void set_session_cookie(Poco::Net::HTTPServerResponse& response, const std::string& id);

 private:
  void login_page(WebExchange& exchange);
  void login(WebExchange& exchange);
  void logout(WebExchange& exchange);
  WebSession ensure_session(WebExchange& exchange);

  const WebSecurityConfig& config_;
  WebSessionStore& sessions_;
  const WebTemplates& templates_;
  WebPushService* push_;
  LoginThrottle* throttle_;
  Poco::Logger& log_;
};

// Whether the method changes state (anything but GET, HEAD, OPTIONS).
bool is_state_changing(const std::string& method);

}  // namespace pacenet::ops
