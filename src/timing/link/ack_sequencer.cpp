#include "timing/link/ack_sequencer.h"

#include <algorithm>

namespace pacenet::timing {

std::shared_ptr<AckSequencer> AckSequencer::create(Sender sender, Breaker on_break,
                                                   AckSequencerSettings settings) {
  return std::shared_ptr<AckSequencer>(
      new AckSequencer(std::move(sender), std::move(on_break), settings));
}

AckSequencer::AckSequencer(Sender sender, Breaker on_break, AckSequencerSettings settings)
    : sender_(std::move(sender)), on_break_(std::move(on_break)), settings_(settings) {}

void AckSequencer::send(std::shared_ptr<const OutgoingMessage> ack) {
  if (!ack) return;
  std::lock_guard lock(mutex_);
  if (broken_ || closed_) return;
  line_.push_back(Entry{next_ticket_++, std::move(ack), {}, true});
  flush_locked();
}

std::shared_ptr<DurableAck> AckSequencer::defer(std::shared_ptr<const OutgoingMessage> ack,
                                                std::string what) {
  std::optional<std::string> refused;
  std::uint64_t ticket = 0;
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    if (broken_ || closed_) {
      refused = "the connection's acknowledgements are withheld";
    } else if (line_.size() >= settings_.max_waiting) {
      refused = std::to_string(line_.size()) + " acknowledgements wait for the store";
      report = break_locked();
    } else {
      ticket = next_ticket_++;
      line_.push_back(Entry{ticket, std::move(ack), std::move(what), false});
    }
  }
  if (report) report_break(*refused);
  if (refused) {
    auto settled = std::make_shared<DurableAck>(nullptr);
    settled->fail(*refused);
    return settled;
  }
  std::weak_ptr<AckSequencer> self = weak_from_this();
  return std::make_shared<DurableAck>([self, ticket](std::optional<std::string> failure) {
    if (const auto sequencer = self.lock()) sequencer->settle(ticket, std::move(failure));
  });
}

void AckSequencer::settle(std::uint64_t ticket, std::optional<std::string> failure) {
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    if (broken_ || closed_) return;
    const auto found = std::find_if(line_.begin(), line_.end(),
                                    [&](const Entry& entry) { return entry.ticket == ticket; });
    if (found == line_.end()) return;
    if (failure) {
      reason = found->what.empty() ? *failure : found->what + ": " + *failure;
      if (!break_locked()) return;
    } else {
      found->ready = true;
      flush_locked();
      return;
    }
  }
  report_break(reason);
}

void AckSequencer::flush_locked() {
  while (!line_.empty() && line_.front().ready) {
    sender_(std::move(line_.front().ack));
    line_.pop_front();
  }
  changed_.notify_all();
}

bool AckSequencer::break_locked() {
  if (broken_) return false;
  broken_ = true;
  line_.clear();
  changed_.notify_all();
  return true;
}

void AckSequencer::report_break(const std::string& reason) {
  if (on_break_) on_break_(reason);
}

void AckSequencer::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  line_.clear();
  changed_.notify_all();
}

bool AckSequencer::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

std::size_t AckSequencer::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

bool AckSequencer::await_empty(runtime::Millis timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return line_.empty() || broken_ || closed_; });
  return line_.empty() && !broken_;
}

}  // namespace pacenet::timing
