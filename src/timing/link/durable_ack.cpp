/*
 * Counts the open parts of one frame's acknowledgement and reports the outcome once, when the
 * count reaches zero. Parts and the handler all end in close_one(), which keeps the first failure,
 * settles under the lock and calls back after releasing it. Every Part must be taken before
 * handled(), or the count may reach zero too early.
 */
#include "timing/link/durable_ack.h"

#include <utility>

namespace pacenet::timing {

DurableAck::~DurableAck() {
  bool unsettled = false;
  {
    std::lock_guard lock(mutex_);
    unsettled = !settled_;
    settled_ = true;
  }
  if (!unsettled || !settle_) return;
  try {
    settle_(failure_ ? failure_ : std::optional<std::string>("its frame was never handled"));
  } catch (...) {
    // A destructor must not throw; the sequencer's own failure handling logs.
  }
}

DurableAck::Part& DurableAck::Part::operator=(Part&& other) noexcept {
  if (this != &other) {
    // Closes the piece held so far before taking the new one; otherwise its count would stay open.
    fail("its data was dropped before it was stored");
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void DurableAck::Part::done() {
  // Emptying owner_ first makes a second done() or fail() do nothing.
  if (auto owner = std::exchange(owner_, nullptr)) owner->close_one(std::nullopt, false);
}

void DurableAck::Part::fail(const std::string& reason) {
  if (auto owner = std::exchange(owner_, nullptr)) owner->close_one(reason, false);
}

DurableAck::Part DurableAck::part() {
  std::lock_guard lock(mutex_);
  if (settled_) return Part();
  ++open_;
  return Part(shared_from_this());
}

void DurableAck::handled() { close_one(std::nullopt, true); }

void DurableAck::fail(const std::string& reason) {
  bool handler = false;
  {
    std::lock_guard lock(mutex_);
    handler = handler_open_;
    if (!failure_) failure_ = reason;
  }
  if (handler) {
    close_one(reason, true);
  }
}

bool DurableAck::settled() const {
  std::lock_guard lock(mutex_);
  return settled_;
}

void DurableAck::close_one(std::optional<std::string> failure, bool handler) {
  std::optional<std::string> outcome;
  {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    if (handler) {
      if (!handler_open_) return;
      handler_open_ = false;
    }
    if (failure && !failure_) failure_ = std::move(failure);
    // With one Part taken open_ is 2; handled() makes it 1, then done() makes it 0 and settles.
    if (--open_ > 0) return;
    settled_ = true;
    outcome = failure_;
  }
  if (settle_) settle_(std::move(outcome));
}

}  // namespace pacenet::timing
