/*
 * Runs one background loop that waits a period, then tries to reconnect the current target, until
 * some session of the manager is connected or stop() is called. start() sets the target and
 * launches the loop if none runs; a running loop picks the target up in its next round.
 * lifecycle_mutex_ keeps start() and stop() apart and is taken before mutex_, which guards the
 * state shared with the loop. The loop never takes lifecycle_mutex_, so it can be joined while
 * that is held.
 */
#include "timing/link/link_reconnector.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "runtime/logging.h"
#include "timing/link/link_manager.h"
#include "timing/link/timing_link_session.h"

namespace pacenet::timing {

LinkReconnector::LinkReconnector(LinkManager& manager, runtime::Millis period,
                                 runtime::Clock& clock, ReconnectJitter jitter)
    : manager_(manager),
      period_(period),
      jitter_(std::clamp(jitter.fraction, 0.0, 1.0)),
      clock_(clock),
      logger_(runtime::get_logger("timing.link.reconnector")),
      random_(jitter.seed ? *jitter.seed : std::random_device{}()) {}

runtime::Millis LinkReconnector::next_wait() {
  // A period of 10000 ms with a fraction of 0.2 gives a spread of 2000, so waits of 8000 to 12000
  // ms. A spread that rounds down to 0 gives the plain period.
  const auto spread = static_cast<std::int64_t>(static_cast<double>(period_.count()) * jitter_);
  if (spread <= 0) return period_;
  std::uniform_int_distribution<std::int64_t> draw(-spread, spread);
  return period_ + runtime::Millis(draw(random_));
}

LinkReconnector::~LinkReconnector() { stop(); }

void LinkReconnector::start(std::shared_ptr<TimingLinkSession> session) {
  if (!session) {
    logger_.warning("Reconnect asked without a session; ignored");
    return;
  }
  std::lock_guard lifecycle(lifecycle_mutex_);
  {
    std::lock_guard lock(mutex_);
    logger_.debug("Reconnecting " + session->get_host() + " every " +
                  std::to_string(period_.count()) + " ms");
    session_ = std::move(session);
    // Tells a round already under way that its target is outdated.
    ++generation_;
    if (running_) return;  // the running loop takes the new target
    running_ = true;
  }
  // The previous loop has ended (running_ was false); its thread only has to be joined.
  if (thread_.joinable()) thread_.join();
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void LinkReconnector::stop() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (thread_.joinable()) {
    logger_.debug("Stopping the reconnect loop");
    // The join waits for an attempt in progress to return. It runs without mutex_, which the loop
    // needs to finish, and must not be reached from the loop's own thread.
    thread_.request_stop();
    changed_.notify_all();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  running_ = false;
  session_.reset();
  changed_.notify_all();
}

bool LinkReconnector::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool LinkReconnector::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !running_; });
}

std::uint64_t LinkReconnector::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

void LinkReconnector::run(std::stop_token stop) {
  try {
    for (;;) {
      std::shared_ptr<TimingLinkSession> session;
      std::uint64_t generation = 0;
      {
        std::unique_lock lock(mutex_);
        // The wait comes before the first attempt too. Its condition asks only for a stop, so a
        // new target does not count as a reason to end it.
        clock_.wait_for(lock, changed_, stop, next_wait(), [&] { return stop.stop_requested(); });
        if (stop.stop_requested()) break;
        // Copied under the lock, so the attempt can run unlocked while start() changes the target.
        session = session_;
        generation = generation_;
      }
      bool done = false;
      // Any connected session ends the loop, not just the target.
      if (const auto connected = manager_.get_connected_session()) {
        logger_.information("Link to " + connected->get_host() + " is up; reconnecting ends");
        done = true;
      } else if (session) {
        done = attempt(*session);
      }
      if (done) {
        // The generation test and clearing running_ share one lock: a concurrent start() either is
        // noticed here or finds running_ false and launches a new loop, so no request is lost.
        std::lock_guard lock(mutex_);
        // A start() since this round named another session: keep going for it.
        if (generation_ != generation) continue;
        running_ = false;
        session_.reset();
        changed_.notify_all();
        return;
      }
    }
  } catch (const std::exception& e) {
    logger_.error(std::string("Reconnect loop failed: ") + e.what());
  } catch (...) {
    logger_.error("Reconnect loop failed");
  }
  // Reached after a stop or an exception; wait_idle() callers are woken in both cases.
  std::lock_guard lock(mutex_);
  running_ = false;
  changed_.notify_all();
}

bool LinkReconnector::attempt(TimingLinkSession& session) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the try, so failed attempts count as well.
    ++attempts_;
  }
  logger_.warning("Link to " + session.get_host() + " is down; reconnecting");
  try {
    session.reconnect();
  } catch (const std::exception& e) {
    logger_.warning("Reconnecting " + session.get_host() + " failed: " + e.what());
    return false;
  }
  // A reconnect() that returns without throwing is not enough; the link must be up, or the loop
  // tries again after the next wait.
  if (!session.is_link_connected()) return false;
  logger_.information("Reconnected " + session.get_host());
  return true;
}

}  // namespace pacenet::timing
