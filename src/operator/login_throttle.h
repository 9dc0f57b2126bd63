#pragma once
// LoginThrottle: slows password guessing down. Failed logins are counted per user name and per
// client address. After `free_failures` failures in a row on either, each further attempt has to
// wait: the first wait is `first_wait`, and each failure after it doubles it, up to `max_wait`.
// An attempt made during its wait is refused without its password being looked at (so the right
// password does not get in either) and does not count. A successful login clears the counts of
// its user and its address.
//
// The web login and the SSH console each keep one for all of their connections, so that opening
// a new connection does not start a fresh count.
//
// log lines: one warning when a user or an address begins to be held back (one per burst), none
// for the attempts refused during it.
//
// Thread-safety: safe for concurrent use.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "runtime/clock.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::ops {

struct LoginThrottleSettings {
  int free_failures = 5;
  runtime::Millis first_wait{1'000};
  runtime::Millis max_wait{60'000};
  // Counts not touched for this long are forgotten; at most `max_entries` are kept (the oldest
  // go first), so a flood of made-up names cannot grow the memory without bound.
  runtime::Millis forget_after{15 * 60'000};
  std::size_t max_entries = 10'000;
};

class LoginThrottle {
 public:
  // `what` names the service in log lines ("web", "SSH"); `clock` must outlive the throttle.
  LoginThrottle(std::string what, LoginThrottleSettings settings = {},
                runtime::Clock& clock = runtime::SystemClock::instance());

  // How much longer an attempt for `user` from `address` has to wait; zero when it may be
  // checked now.
  runtime::Millis wait_for(const std::string& user, const std::string& address);
  // The result of an attempt that was checked.
  void failed(const std::string& user, const std::string& address);
  void succeeded(const std::string& user, const std::string& address);

  std::size_t entry_count() const;

 private:
  struct Entry {
    int failures = 0;
    runtime::SteadyTime allowed_from{};  // no attempt before this
    runtime::SteadyTime touched{};
    runtime::Millis last_wait{0};
    std::uint64_t order = 0;  // when it was last counted, among all entries
  };
  // REQUIRES: mutex_ held.
  void fail_locked(const std::string& key, const std::string& shown, runtime::SteadyTime now);
  void forget_locked(runtime::SteadyTime now);

  const std::string what_;
  const LoginThrottleSettings settings_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // guarded by mutex_; "user " / "address " + value
  std::uint64_t touches_ = 0;             // guarded by mutex_
};

}  // namespace pacenet::ops
