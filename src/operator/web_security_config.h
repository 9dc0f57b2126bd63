#pragma once
// WebSecurityConfig: who may reach what on the web interface. It holds the ordered URL rules
// (the first rule whose pattern matches decides), the login and logout paths, and the users the
// form login checks against.
//
// Users and roles: the users come from OperatorCredentials (hashed passwords only). Each user has
// one role, kept as the authority "ROLE_" + role. A role that already starts with the prefix, an
// empty one, or one the rules do not know is refused with std::invalid_argument, which stops the
// start: a typo in a role must not leave a user who can log in and reach nothing (or everything).
//
// Rules, in order: the login page and processing and /static/** are open to everyone; link
// commands (/link/**, /api/link/**) need the OPERATOR role; everything else (pages, JSON
// endpoints, the push endpoint) needs a logged-in user of either role. Every state-changing
// request also needs the session's CSRF token (checked by the filter, not here).
//
// Thread-safety: immutable after construction; safe for concurrent use.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operator/operator_credentials.h"
#include "operator/web_session_store.h"

namespace pacenet::ops {

enum class WebAccess { kPermitAll, kAuthenticated, kRole };

struct WebUrlRule {
  // An exact path, or a prefix ending in "/**" that also matches the prefix itself.
  std::string pattern;
  WebAccess access = WebAccess::kAuthenticated;
  std::string role;  // for kRole, without the prefix

  bool matches(std::string_view path) const;
};

class WebSecurityConfig {
 public:
  static constexpr std::string_view kRolePrefix = "ROLE_";
  static constexpr std::string_view kOperatorRole = "OPERATOR";
  static constexpr std::string_view kViewerRole = "VIEWER";
  static constexpr std::string_view kLoginPath = "/login";
  static constexpr std::string_view kLogoutPath = "/logout";
  static constexpr std::string_view kLoginFailure = "/login?error";
  static constexpr std::string_view kLogoutSuccess = "/login?logout";
  static constexpr std::string_view kDefaultTarget = "/";
  static constexpr std::string_view kCsrfField = "_csrf";
  static constexpr std::string_view kCsrfHeader = "X-CSRF-Token";
  static constexpr std::string_view kRoleRefused = "role must be given without the prefix ROLE_: ";

  // Throws std::invalid_argument for a null `credentials` or a bad role (see the header comment).
  explicit WebSecurityConfig(std::shared_ptr<const OperatorCredentials> credentials);

  // The users of web.users in `settings`, or an operator "operator" (OPERATOR) and a viewer
  // "viewer" (VIEWER) with passwords generated once into `config_dir`/web-users.properties.
  // Throws what OperatorCredentials::load throws.
  static std::shared_ptr<const OperatorCredentials> load_credentials(
      const std::map<std::string, std::string>& settings, const std::filesystem::path& config_dir,
      std::uint32_t iterations = PasswordHash::kDefaultIterations);

  // "ROLE_" + role; std::invalid_argument for an empty role or one that has the prefix already.
  static std::string authority_of(std::string_view role);

  // The first rule that matches `path`; the last rule matches every path.
  const WebUrlRule& rule_for(std::string_view path) const;
  const std::vector<WebUrlRule>& rules() const { return rules_; }
  // Whether `principal` passes `rule`; an anonymous request passes only an open rule.
  static bool allows(const WebUrlRule& rule, const std::optional<WebPrincipal>& principal);

  // The principal of the user whose name and password match, or none. Checks the hash; call once
  // per login, never per request.
  std::optional<WebPrincipal> authenticate(std::string_view user, std::string_view password) const;
  const OperatorCredentials& credentials() const { return *credentials_; }

 private:
  std::shared_ptr<const OperatorCredentials> credentials_;
  std::vector<WebUrlRule> rules_;
};

}  // namespace pacenet::ops
