#pragma once
// LinkReconnector: brings a lost link back. start(session) begins a loop on a thread of its own
// that, once per period (read on the clock), ends when the manager has a connected session and
// otherwise reconnects that same session; a failed attempt is logged and retried next period.
// The loop ends once a session is connected or on stop(). Reconnecting the session it was given,
// rather than making a new one each time, keeps exactly one socket and one worker per host.
//
// Each wait is the period give or take up to jitter (a fraction, 20 % by default) of it, drawn
// anew every time, so that a peer that comes and goes at the period cannot stay in step with the
// attempts (each landing just as it goes away).
//
// start() while a loop runs only retargets it, so there is never more than one loop thread.
//
// Thread-safety: every operation is safe from any thread, including the link bus's handlers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

#include "runtime/clock.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

class LinkManager;
class TimingLinkSession;

struct ReconnectJitter {
  // The largest share of the period that a wait may be longer or shorter; 0: the period exactly.
  double fraction = 0.2;
  // Seeds the draws (tests); none: a random seed.
  std::optional<std::uint32_t> seed;
};

class LinkReconnector {
 public:
  static constexpr runtime::Millis kDefaultPeriod{5'000};

  // `manager` and `clock` must outlive the reconnector.
  LinkReconnector(LinkManager& manager, runtime::Millis period = kDefaultPeriod,
                  runtime::Clock& clock = runtime::SystemClock::instance(),
                  ReconnectJitter jitter = {});
  // Calls stop().
  ~LinkReconnector();
  LinkReconnector(const LinkReconnector&) = delete;
  LinkReconnector& operator=(const LinkReconnector&) = delete;

  // Starts the loop for `session` (a null session is logged and ignored).
  void start(std::shared_ptr<TimingLinkSession> session);
  // Ends the loop at once, also during its wait, and joins its thread. Safe to call more than once.
  void stop();

  // A loop is under way.
  bool running() const;
  // Waits in real time, at most `timeout`, until no loop is under way; returns whether none is.
  bool wait_idle(std::chrono::milliseconds timeout) const;
  // Reconnect attempts made so far, successful or not.
  std::uint64_t attempts() const;

 private:
  void run(std::stop_token stop);
  // One attempt; true when the session is connected afterwards.
  bool attempt(TimingLinkSession& session);
  // The next wait: the period moved by a draw within the jitter.
  runtime::Millis next_wait();

  LinkManager& manager_;
  const runtime::Millis period_;
  const double jitter_;
  runtime::Clock& clock_;
  Poco::Logger& logger_;

  std::mutex lifecycle_mutex_;  // serialises start and stop; taken before mutex_
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::shared_ptr<TimingLinkSession> session_;  // guarded by mutex_
  std::uint64_t generation_ = 0;                // guarded by mutex_; bumped by start()
  bool running_ = false;                        // guarded by mutex_
  std::uint64_t attempts_ = 0;                  // guarded by mutex_
  std::mt19937 random_;                         // the loop thread's alone
  std::jthread thread_;                         // guarded by lifecycle_mutex_
};

}  // namespace pacenet::timing
