#include "timing/service/link_reply_listener.h"

namespace pacenet::timing {

void OneShotReplyListener::await_reply(runtime::Millis timeout) {
  std::unique_lock lock(mutex_);
  if (!clock_.wait_for(lock, released_cv_, {}, timeout, [this] { return released_; })) {
    throw LinkReplyTimeout("no " + what_ + " within " + std::to_string(timeout.count()) + " ms");
  }
  if (failure_) throw LinkReplyAborted(*failure_);
}

bool OneShotReplyListener::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

void OneShotReplyListener::release(std::optional<std::string> failure) {
  {
    std::lock_guard lock(mutex_);
    if (released_) return;
    released_ = true;
    failure_ = std::move(failure);
  }
  released_cv_.notify_all();
}

void OneShotReplyListener::check_session_drop(const LinkSessionEvent& event) {
  if (!session_ || event.session != session_) return;
  if (event.state != LinkSessionState::kLinkDown && event.state != LinkSessionState::kClosed) {
    return;
  }
  release("session dropped while waiting for " + what_ + ": " + event.detail);
}

}  // namespace pacenet::timing
