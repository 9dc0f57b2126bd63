#include "operator/login_throttle.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>

#include "operator/log_text.h"
#include "runtime/logging.h"

namespace pacenet::ops {

LoginThrottle::LoginThrottle(std::string what, LoginThrottleSettings settings,
                             runtime::Clock& clock)
    : what_(std::move(what)),
      settings_(settings),
      clock_(clock),
      log_(runtime::get_logger("ops.login")) {}

runtime::Millis LoginThrottle::wait_for(const std::string& user, const std::string& address) {
  std::lock_guard lock(mutex_);
  const runtime::SteadyTime now = clock_.steady_now();
  runtime::Millis wait{0};
  for (const std::string& key : {"user " + user, "address " + address}) {
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.allowed_from <= now) continue;
    wait = std::max(wait, std::chrono::ceil<runtime::Millis>(found->second.allowed_from - now));
  }
  return wait;
}

void LoginThrottle::failed(const std::string& user, const std::string& address) {
  std::lock_guard lock(mutex_);
  const runtime::SteadyTime now = clock_.steady_now();
  fail_locked("user " + user, "user '" + log_text(user, 64) + "'", now);
  fail_locked("address " + address, "address " + log_text(address, 64), now);
  forget_locked(now);
}

void LoginThrottle::fail_locked(const std::string& key, const std::string& shown,
                                runtime::SteadyTime now) {
  Entry& entry = entries_[key];
  entry.touched = now;
  entry.order = ++touches_;
  ++entry.failures;
  if (entry.failures < settings_.free_failures) return;
  const bool first = entry.failures == settings_.free_failures;
  entry.last_wait =
      first ? settings_.first_wait : std::min(settings_.max_wait, entry.last_wait * 2);
  entry.allowed_from = now + entry.last_wait;
  if (first) {
    log_.warning(fmt::format(
        "{} logins for {} are held back after {} failures in a row: each further attempt waits "
        "twice as long as the one before, up to {} ms",
        what_, shown, entry.failures, settings_.max_wait.count()));
  }
}

void LoginThrottle::succeeded(const std::string& user, const std::string& address) {
  std::lock_guard lock(mutex_);
  entries_.erase("user " + user);
  entries_.erase("address " + address);
}

std::size_t LoginThrottle::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void LoginThrottle::forget_locked(runtime::SteadyTime now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool waiting = it->second.allowed_from > now;
    if (!waiting && now - it->second.touched >= settings_.forget_after) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  while (entries_.size() > settings_.max_entries) {
    // The one whose failure is the longest ago goes first.
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    entries_.erase(oldest);
  }
}

}  // namespace pacenet::ops
