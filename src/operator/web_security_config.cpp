/*
 * Decides by URL pattern and role whether a request may pass, and turns a name and password into a
 * principal. The constructor checks the accounts' roles and then fills the rule list. For a
 * request, rule_for() picks the rule and allows() tests the principal against it.
 */
#include "operator/web_security_config.h"

#include <stdexcept>

namespace pacenet::ops {

bool WebUrlRule::matches(std::string_view path) const {
  const std::string_view p = pattern;
  if (p.size() >= 3 && p.substr(p.size() - 3) == "/**") {
    const std::string_view prefix = p.substr(0, p.size() - 3);
    if (path == prefix) return true;
    return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix &&
           path[prefix.size()] == '/';
  }
  return path == p;
}

std::string WebSecurityConfig::authority_of(std::string_view role) {
  if (role.substr(0, kRolePrefix.size()) == kRolePrefix) {
    throw std::invalid_argument(std::string(kRoleRefused) + std::string(role));
  }
  std::string authority = std::string(kRolePrefix) + std::string(role);
  if (role.empty()) throw std::invalid_argument("a web user's role must not be empty");
  return authority;
}

WebSecurityConfig::WebSecurityConfig(std::shared_ptr<const OperatorCredentials> credentials)
    : credentials_(std::move(credentials)) {
  if (!credentials_) throw std::invalid_argument("web security needs the web users");
  for (const OperatorAccount& account : credentials_->accounts()) {
    // Called for its exceptions alone; the returned authority is dropped.
    authority_of(account.role);
    if (account.role != kOperatorRole && account.role != kViewerRole) {
      throw std::invalid_argument("web user " + account.name + ": unknown role " + account.role +
                                  " (roles are OPERATOR and VIEWER)");
    }
  }
  const std::string op(kOperatorRole);
  rules_ = {
      {std::string(kLoginPath), WebAccess::kPermitAll, {}},
      {"/static/**", WebAccess::kPermitAll, {}},
      {"/favicon.ico", WebAccess::kPermitAll, {}},
      {"/link/**", WebAccess::kRole, op},
      {"/api/link/**", WebAccess::kRole, op},
      {"/**", WebAccess::kAuthenticated, {}},
  };
}

std::shared_ptr<const OperatorCredentials> WebSecurityConfig::load_credentials(
    const std::map<std::string, std::string>& settings, const std::filesystem::path& config_dir,
    std::uint32_t iterations) {
  return std::make_shared<const OperatorCredentials>(OperatorCredentials::load(
      settings, "web.users", config_dir, "web-users.properties",
      {{"operator", std::string(kOperatorRole)}, {"viewer", std::string(kViewerRole)}},
      iterations));
}

const WebUrlRule& WebSecurityConfig::rule_for(std::string_view path) const {
  for (const WebUrlRule& rule : rules_) {
    if (rule.matches(path)) return rule;
  }
  // Reached by a non-empty path without a leading slash, which then needs a login.
  return rules_.back();
}

bool WebSecurityConfig::allows(const WebUrlRule& rule,
                               const std::optional<WebPrincipal>& principal) {
  switch (rule.access) {
    case WebAccess::kPermitAll:
      return true;
    case WebAccess::kAuthenticated:
      return principal.has_value();
    case WebAccess::kRole:
      // Roles are compared for equality; none includes another.
      return principal.has_value() && principal->role == rule.role;
  }
  return false;
}

std::optional<WebPrincipal> WebSecurityConfig::authenticate(std::string_view user,
                                                            std::string_view password) const {
  const auto role = credentials_->authenticate(user, password);
  if (!role) return std::nullopt;
  return WebPrincipal{std::string(user), *role};
}

}  // namespace pacenet::ops
