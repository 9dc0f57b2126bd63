#pragma once
// WebSessionStore: the server-side sessions of the web interface. A session is found by the id
// in its cookie: 32 random bytes as hex, so an id cannot be guessed. It holds the CSRF token of
// its forms, the page to return to after login and, once logged in, only the principal (the
// user's name and role); the password is checked once at login and never kept.
//
// A session unused for `idle` ends. When `max_sessions` are held, a new one pushes out the
// anonymous session unused longest (a logged-in one only when all are logged in), so a flood of
// anonymous requests can neither grow memory without bound nor log a user out.
//
// Thread-safety: every method is safe to call from any thread.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/clock.h"

namespace pacenet::ops {

struct WebPrincipal {
  std::string name;
  std::string role;  // without the role prefix
  friend bool operator==(const WebPrincipal&, const WebPrincipal&) = default;
};

struct WebSession {
  std::string id;
  std::string csrf_token;
  std::optional<WebPrincipal> principal;
  std::string saved_target;  // the protected page that sent the browser to the login
  runtime::SteadyTime last_used{};
};

struct WebSessionSettings {
  runtime::Millis idle{30 * 60'000};
  std::size_t max_sessions = 256;
};

class WebSessionStore {
 public:
  // `clock` must outlive the store.
  explicit WebSessionStore(WebSessionSettings settings,
                           runtime::Clock& clock = runtime::SystemClock::instance());

  // A new anonymous session. Throws std::runtime_error when no random bytes can be had.
  WebSession create();
  // The live session with `id`, marked as used now; none for an unknown or idle one.
  std::optional<WebSession> find(const std::string& id);
  // Ends session `old_id` (when there is one) and makes a logged-in session with a new id and a
  // new CSRF token for `principal`, so an id planted before the login is worth nothing after it.
  WebSession login(const std::string& old_id, WebPrincipal principal);
  void set_saved_target(const std::string& id, std::string target);
  // Ends the session; an unknown id is ignored.
  void invalidate(const std::string& id);
  std::size_t size() const;

 private:
  void drop_idle_locked();
  WebSession make_locked();

  const WebSessionSettings settings_;
  runtime::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, WebSession> sessions_;  // guarded by mutex_
};

// `bytes` random bytes as lower-case hex. Throws std::runtime_error when none can be had.
std::string random_token(std::size_t bytes = 32);

}  // namespace pacenet::ops
