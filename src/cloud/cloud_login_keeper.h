#pragma once
// CloudLoginKeeper: keeps a usable login to the cloud service. A login is usable when the current
// credential has a token, the token decrypts with this installation's key, and the service has
// not refused it (a 401 or 403 to a request or an upload connection that carried it). When it is
// not usable and an account is configured, the keeper logs in with that account, on the executor
// it was started on (never on the caller's thread), and tries again after a back-off that starts
// at backoff_first and doubles up to backoff_max while the login fails.
//
// problem() is what the upload side asks before it sends or connects: with a login required,
// nothing goes out while it names a problem, and the status shows it as "not logged in: …".
//
// The password is never logged.
//
// Thread-safety: every method may be called from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/clock.h"
#include "runtime/scheduled_executor.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

class CloudAuthClient;
class CloudCredentialHolder;
class StringEncryptor;

struct CloudLoginKeeperSettings {
  // The configured account; an empty user: none (an operator logs in some other way).
  std::string user;
  std::string password;
  runtime::Millis backoff_first{1'000};
  runtime::Millis backoff_max{60'000};
  // While the login is usable: how often it is looked at again (a logout, a new key).
  runtime::Millis recheck{60'000};
};

class CloudLoginKeeper : public std::enable_shared_from_this<CloudLoginKeeper> {
 public:
  // Every reference must outlive the keeper and its scheduled attempts.
  CloudLoginKeeper(CloudAuthClient& auth, CloudCredentialHolder& credentials,
                   const StringEncryptor& encryptor, CloudLoginKeeperSettings settings);
  ~CloudLoginKeeper();
  CloudLoginKeeper(const CloudLoginKeeper&) = delete;
  CloudLoginKeeper& operator=(const CloudLoginKeeper&) = delete;

  // Why the current login cannot be used ("no login", "the stored login token cannot be
  // decrypted: …", "the service refused the login token: …"); none when it can. Never throws.
  std::optional<std::string> problem();

  // The service refused the current credential's token (401 or 403): it is not used again, and
  // a new login is tried at once.
  void refused(const std::string& why);

  // One look, on the calling thread: when the login cannot be used and an account is configured,
  // logs in. Returns the pause before the next look. Never throws.
  runtime::Millis run_once();

  // An operator's login (the tray's dialog), on the calling thread, which must not be one that
  // draws windows: logs in as `user` in place of the current login and, when it succeeds, uses it
  // as one of its own (on_login runs). Throws CloudApiException (the service's message) or
  // another exception when it fails; there is then no current login, and the configured account,
  // if any, is tried at once.
  void log_in(const std::string& user, const std::string& password);

  // Runs run_once() on `executor` now and then after each returned pause; `on_login` (may be
  // empty) is called after each successful login. The keeper must be owned by a shared_ptr; it
  // holds the executor weakly. A second start replaces the first. The executor's shutdown ends
  // the attempts too.
  void start(const std::shared_ptr<runtime::ScheduledExecutor>& executor,
             std::function<void()> on_login);
  // Cancels the next attempt. Idempotent.
  void stop();

 private:
  void schedule_locked(runtime::Millis delay);
  // After a successful login: what the keeper knew of the old one is forgotten; on_login runs.
  void logged_in(const std::string& user);

  CloudAuthClient& auth_;
  CloudCredentialHolder& credentials_;
  const StringEncryptor& encryptor_;
  const CloudLoginKeeperSettings settings_;
  Poco::Logger& log_;

  std::mutex mutex_;
  std::string refused_token_;     // guarded by mutex_; the sealed token the service refused
  std::string refused_why_;       // guarded by mutex_
  std::string checked_token_;     // guarded by mutex_; the sealed token last decrypted
  std::string checked_problem_;   // guarded by mutex_; its problem ("" when it decrypted)
  runtime::Millis next_backoff_;  // guarded by mutex_
  std::string last_failure_;      // guarded by mutex_; logged once until it changes
  std::weak_ptr<runtime::ScheduledExecutor> executor_;  // guarded by mutex_
  runtime::ScheduledTask next_;                         // guarded by mutex_
  bool running_ = false;            // guarded by mutex_; an attempt is under way
  bool urgent_ = false;             // guarded by mutex_; look again as soon as it ends
  std::function<void()> on_login_;  // guarded by mutex_
};

}  // namespace pacenet::cloud
