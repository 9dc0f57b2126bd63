/*
 * Keeps web sessions in a map under one mutex and hands out copies, so changing a returned session
 * does not change the stored one. Public methods take the lock and the _locked helpers rely on it
 * being held; the mutex is not recursive, so a helper must not call a public method. Idle sessions
 * are removed lazily, when a session is made or when find() meets one.
 */
#include "operator/web_session_store.h"

#include <algorithm>

#include "operator/password_hash.h"

namespace pacenet::ops {

std::string random_token(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::vector<std::uint8_t> random = random_bytes(bytes);
  std::string text;
  text.reserve(bytes * 2);
  for (std::uint8_t b : random) {
    // High half first: byte 0xa7 becomes "a7", so the default 32 bytes give 64 characters.
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  return text;
}

WebSessionStore::WebSessionStore(WebSessionSettings settings, runtime::Clock& clock)
    : settings_(settings), clock_(clock) {}

void WebSessionStore::drop_idle_locked() {
  const runtime::SteadyTime now = clock_.steady_now();
  std::erase_if(sessions_,
                [&](const auto& entry) { return now - entry.second.last_used >= settings_.idle; });
}

WebSession WebSessionStore::make_locked() {
  drop_idle_locked();
  // The empty() test ends the loop when max_sessions is 0; without it, erase would be given end().
  while (!sessions_.empty() && sessions_.size() >= settings_.max_sessions) {
    // Anonymous sessions go first, so that a flood of them cannot log a user out.
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      // Login state decides before age: an anonymous session used a second ago goes before a
      // logged-in one unused for ten minutes. Age counts only between two of the same kind.
      if (oldest == sessions_.end() || (!it->second.principal && oldest->second.principal) ||
          (!it->second.principal == !oldest->second.principal &&
           it->second.last_used < oldest->second.last_used)) {
        oldest = it;
      }
    }
    sessions_.erase(oldest);
  }
  WebSession session;
  session.id = random_token();
  session.csrf_token = random_token();
  session.last_used = clock_.steady_now();
  sessions_[session.id] = session;
  return session;
}

WebSession WebSessionStore::create() {
  std::lock_guard lock(mutex_);
  return make_locked();
}

std::optional<WebSession> WebSessionStore::find(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  const runtime::SteadyTime now = clock_.steady_now();
  if (now - found->second.last_used >= settings_.idle) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.last_used = now;
  return found->second;
}

WebSession WebSessionStore::login(const std::string& old_id, WebPrincipal principal) {
  std::lock_guard lock(mutex_);
  // Erased first, so the old session's place is free and a full store need not push out someone
  // else's.
  sessions_.erase(old_id);
  WebSession session = make_locked();
  session.principal = std::move(principal);
  // make_locked() stored the session without a principal; this second write puts the logged-in
  // copy in the map.
  sessions_[session.id] = session;
  return session;
}

void WebSessionStore::set_saved_target(const std::string& id, std::string target) {
  std::lock_guard lock(mutex_);
  if (auto found = sessions_.find(id); found != sessions_.end()) {
    found->second.saved_target = std::move(target);
  }
}

void WebSessionStore::invalidate(const std::string& id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

// May count sessions that are past their idle time but not yet removed.
std::size_t WebSessionStore::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace pacenet::ops
