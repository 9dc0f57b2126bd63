/*
 * Judges the current credential in problem() and has it replaced by a new login when it cannot be
 * used. start() queues the first look, and each look run by the executor queues the next after the
 * pause run_once() returned; refused() and a failed log_in() cut that pause short. Verdicts are
 * tied to the token they were made for, so they lapse once the credential holds another one.
 * mutex_ guards the remembered state but is not held while the auth client or on_login runs.
 */
#include "cloud/cloud_login_keeper.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cloud/cloud_auth_client.h"
#include "cloud/cloud_credential_holder.h"
#include "cloud/string_encryptor.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

CloudLoginKeeper::CloudLoginKeeper(CloudAuthClient& auth, CloudCredentialHolder& credentials,
                                   const StringEncryptor& encryptor,
                                   CloudLoginKeeperSettings settings)
    : auth_(auth),
      credentials_(credentials),
      encryptor_(encryptor),
      settings_(std::move(settings)),
      log_(runtime::get_logger("cloud.login")),
      next_backoff_(settings_.backoff_first) {}

CloudLoginKeeper::~CloudLoginKeeper() { stop(); }

std::optional<std::string> CloudLoginKeeper::problem() {
  std::optional<CloudCredential> credential;
  try {
    credential = credentials_.current();
  } catch (const std::exception& e) {
    return fmt::format("the stored login cannot be read: {}", e.what());
  }
  if (!credential || credential->token.empty()) return "no login";
  std::lock_guard lock(mutex_);
  if (!refused_token_.empty() && credential->token == refused_token_) {
    return "the service refused the login token: " + refused_why_;
  }
  // Decrypted once per token: the upload side asks on every pass.
  if (credential->token != checked_token_) {
    // Set before the try, so a token that fails is remembered with its problem and is not
    // decrypted again either.
    checked_token_ = credential->token;
    checked_problem_.clear();
    try {
      encryptor_.decrypt(credential->token);
    } catch (const std::exception& e) {
      checked_problem_ = std::string("the stored login token cannot be decrypted: ") + e.what();
    }
  }
  if (!checked_problem_.empty()) return checked_problem_;
  return std::nullopt;
}

void CloudLoginKeeper::refused(const std::string& why) {
  std::optional<CloudCredential> credential;
  try {
    credential = credentials_.current();
  } catch (const std::exception&) {
    return;  // nothing can be marked; the next look reads it again
  }
  if (!credential || credential->token.empty()) return;
  std::lock_guard lock(mutex_);
  // Several requests may fail with the same token; only the first refusal warns, resets the
  // back-off and asks for a new login.
  if (refused_token_ == credential->token) return;
  refused_token_ = credential->token;
  refused_why_ = why;
  log_.warning(
      fmt::format("The cloud service refused the login of {}: {}", credential->user_name, why));
  next_backoff_ = settings_.backoff_first;
  schedule_locked(runtime::Millis(0));
}

runtime::Millis CloudLoginKeeper::run_once() {
  const std::optional<std::string> why = problem();
  if (!why) {
    // Clearing last_failure_ means that the same failure is logged as a warning again when it
    // returns after a usable spell.
    std::lock_guard lock(mutex_);
    next_backoff_ = settings_.backoff_first;
    last_failure_.clear();
    return settings_.recheck;
  }
  if (settings_.user.empty()) {
    std::lock_guard lock(mutex_);
    if (last_failure_ != *why) {
      last_failure_ = *why;
      // Only information: whether that holds uploads back is the upload worker's to say.
      log_.information(
          fmt::format("Not logged in to the cloud service ({}), and no account is "
                      "configured to log in with",
                      *why));
    }
    return settings_.recheck;
  }
  log_.information(fmt::format("Logging in to the cloud service as {} ({})", settings_.user, *why));
  try {
    auth_.authenticate(true, settings_.user, settings_.password);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    // The pause returned is the one before doubling. With the default settings repeated failures
    // wait 1000, 2000, 4000, 8000, 16000, 32000 and then 60000 ms, as 64000 is cut to backoff_max.
    const runtime::Millis pause = next_backoff_;
    next_backoff_ = std::min(next_backoff_ * 2, settings_.backoff_max);
    const std::string failure = e.what();
    const std::string line = fmt::format("Cloud login as {} failed: {}; tried again in {} ms",
                                         settings_.user, failure, pause.count());
    // The same failure every minute would flood the log; a new one is worth a warning.
    if (failure != last_failure_) {
      log_.warning(line);
    } else {
      log_.debug(line);
    }
    last_failure_ = failure;
    return pause;
  }
  logged_in(settings_.user);
  return settings_.recheck;
}

void CloudLoginKeeper::log_in(const std::string& user, const std::string& password) {
  log_.information(
      fmt::format("Logging in to the cloud service as {} (asked by the operator)", user));
  try {
    auth_.authenticate(true, user, password);
  } catch (const std::exception& e) {
    log_.warning(fmt::format("Cloud login as {} failed: {}", user, e.what()));
    // The failed login left none: the configured account may restore one.
    std::lock_guard lock(mutex_);
    if (!settings_.user.empty()) schedule_locked(runtime::Millis(0));
    throw;
  }
  logged_in(user);
}

void CloudLoginKeeper::logged_in(const std::string& user) {
  std::function<void()> on_login;
  {
    std::lock_guard lock(mutex_);
    refused_token_.clear();  // the service has just given it, whatever it refused before
    next_backoff_ = settings_.backoff_first;
    last_failure_.clear();
    // Copied under the lock and called after its release: on_login may call problem() or stop(),
    // which take the same non-recursive mutex.
    on_login = on_login_;
  }
  log_.information(fmt::format("Logged in to the cloud service as {}", user));
  if (on_login) {
    // The login has succeeded by now, so a failing callback is only logged; let through, it would
    // break run_once()'s promise not to throw and make log_in() report a failed login.
    try {
      on_login();
    } catch (const std::exception& e) {
      log_.error(fmt::format("After the cloud login: {}", e.what()));
    }
  }
}

void CloudLoginKeeper::start(const std::shared_ptr<runtime::ScheduledExecutor>& executor,
                             std::function<void()> on_login) {
  std::lock_guard lock(mutex_);
  executor_ = executor;
  on_login_ = std::move(on_login);
  schedule_locked(runtime::Millis(0));
}

void CloudLoginKeeper::schedule_locked(runtime::Millis delay) {
  // During an attempt only a zero delay is remembered, so a refused() or start() that arrives
  // meanwhile leads to another look right after it.
  if (running_) {
    // The attempt under way schedules the next one when it ends.
    if (delay.count() == 0) urgent_ = true;
    return;
  }
  const auto executor = executor_.lock();
  if (!executor) return;
  // The waiting look is cancelled first; left in place, it would start a second chain of looks
  // beside the new one.
  next_.cancel();
  next_ = executor->schedule(
      [weak = weak_from_this()] {
        // A queued look does not keep the keeper alive, but a running one does. self is declared
        // before the lock further down, so the mutex is released before what may be the last owner
        // goes.
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->mutex_);
          self->running_ = true;
        }
        runtime::Millis pause = self->run_once();
        std::lock_guard lock(self->mutex_);
        // Must be cleared before schedule_locked(), which would otherwise return early and leave
        // no look queued. One lock covers both, so nobody can schedule in between.
        self->running_ = false;
        if (std::exchange(self->urgent_, false)) pause = runtime::Millis(0);
        self->schedule_locked(pause);
      },
      delay);
}

void CloudLoginKeeper::stop() {
  std::lock_guard lock(mutex_);
  next_.cancel();
  // This ends the chain when an attempt is under way: its closing schedule_locked() finds no
  // executor and queues nothing. A login that has already copied on_login_ may still call it after
  // stop() returns.
  executor_.reset();
  on_login_ = nullptr;
}

}  // namespace pacenet::cloud
