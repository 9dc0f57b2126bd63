#pragma once
// LinkWorker: drives one TimingLink with two threads of its own. The reader decodes the incoming
// stream and publishes every message, and its own link events, on the worker's private event bus
// (one handler thread: subscribers see them in arrival order). The writer writes the outgoing
// messages queued with enqueue(), in queue order.
//
// Failures never leave the threads; they become events on the bus:
// - the peer closed the stream, the socket failed, a write failed, or three counted read
//   failures came in a row: the link stops (both loops end) and one LinkErrorEvent with
//   stops_link() is published;
// - a frame that could not be decoded: a LinkStateEvent, and reading goes on;
// - no bytes within the read time-out: an info line, then a pause of at most timeout_pause (its
//   end read on the clock) that ends as soon as the link has bytes to read, and reading goes on;
//   no event. Devices fall silent between races and then burst: a pause that slept through the
//   burst would hold every answer back.
// - the read check (LinkWorkerSettings::read_check) gives a reason: the link ends as abort()
//   would.
// The worker's last event is either that one LinkErrorEvent with stops_link() or, when stop()
// ended a worker that had not failed, one LinkStoppedEvent: never both.
//
// A stop that loses nothing: stop_reading() ends the reader (the socket's receive side is shut, so
// the device's unread bytes stay unacknowledged and are sent again later) while the writer goes on
// writing what is queued; await_reader_ended() and await_written() tell when both are done, and
// then stop() ends the rest.
//
// The queue is bounded (max_queued_messages): a peer that stops reading makes the writer's
// write time out (the link stops) rather than memory grow; a full queue refuses messages.
//
// Thread-safety: every public operation is safe from any thread, except that stop() and the
// destructor must not run on the worker's own threads or its bus's handler thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "timing/frames/outgoing_message.h"
#include "timing/link/timing_link.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

struct LinkWorkerSettings {
  // The longest pause after a read that timed out; bytes that arrive end it.
  runtime::Millis timeout_pause{3'000};
  // Asked on the reader after every read and every pause; a reason ends the link (as abort()).
  std::function<std::optional<std::string>()> read_check{};
  // How long stop() waits for each loop to end once the link is shut down.
  runtime::Millis stop_wait{10'000};
  std::size_t max_queued_messages = 10'000;
  // Counted read failures in a row that stop the link.
  int max_read_failures = 3;
  // Names the threads and the bus.
  std::string name = "link";
};

class LinkWorker {
 public:
  static constexpr std::string_view kLoggerName = "timing.link.worker";
  static constexpr std::string_view kLinkFailureText = "the timing link failed";
  static constexpr std::string_view kEndOfStreamText = "the timing system closed the link";
  static constexpr std::string_view kSocketFailureText = "the timing link's socket failed";
  static constexpr std::string_view kDecodeFailureText =
      "a frame from the timing system could not be decoded";
  static constexpr std::string_view kStoppedText = "the timing link worker stopped";

  // The clock must outlive the worker.
  explicit LinkWorker(std::shared_ptr<TimingLink> link, LinkWorkerSettings settings = {},
                      runtime::Clock& clock = runtime::SystemClock::instance());
  // stop(), then joins both threads and drains the bus.
  ~LinkWorker();
  LinkWorker(const LinkWorker&) = delete;
  LinkWorker& operator=(const LinkWorker&) = delete;

  runtime::EventBus& event_bus() { return bus_; }
  const std::shared_ptr<TimingLink>& link() const { return link_; }
  // True from start() until stop() or a failure that stops the link.
  bool is_running() const { return running_.load(); }

  // Starts both loops; a worker runs once (a second start, or a start after stop, only logs).
  void start();
  // Ends both loops: the link is shut down, so a blocked read or write returns; waits up to
  // stop_wait for each loop; publishes LinkStoppedEvent unless the worker had failed already
  // (its LinkErrorEvent was the last word). Harmless when not started or stopped.
  void stop();

  // Queues `message` for the writer. False (and a warning) when the queue is full or the worker
  // is not running; the message is dropped then.
  bool enqueue(std::shared_ptr<const OutgoingMessage> message);
  std::size_t queued() const;

  // Ends the link as a failure would (one LinkErrorEvent with stops_link(), logged at error level
  // with `reason`), so that the session connects again. Harmless once the link has stopped.
  void abort(std::string_view reason);

  // Ends reading without ending the link: the reader returns without an event; writes go on.
  void stop_reading();
  // Wait (on the clock, at most `timeout`) until the reader has ended, and until the queue is
  // written (or the link stopped); each returns whether that happened.
  bool await_reader_ended(runtime::Millis timeout);
  bool await_written(runtime::Millis timeout);
  // Both loops have ended (nothing of the worker touches the link any more).
  bool loops_ended();

 private:
  void reader_loop(std::stop_token stop);
  void writer_loop(std::stop_token stop);
  // Clears running (once) and tells the subscribers why; shuts the link so the other loop ends.
  void fail(std::int32_t code, std::string_view text);
  void signal_writer();
  // The pause after a read time-out: until bytes are readable, `end` has passed on the clock or
  // reading ends.
  void pause_until_readable(runtime::SteadyTime end, std::stop_token stop);
  // Runs the read check; true when it ended the link.
  bool checked_out();

  Poco::Logger& logger_;
  const std::shared_ptr<TimingLink> link_;
  const LinkWorkerSettings settings_;
  runtime::Clock& clock_;
  runtime::EventBus bus_;
  std::atomic<bool> running_{false};
  std::atomic<bool> reading_stopped_{false};

  mutable std::mutex writer_mutex_;
  std::condition_variable_any writer_cv_;
  std::deque<std::shared_ptr<const OutgoingMessage>> queue_;  // guarded by writer_mutex_
  bool writing_ =
      false;  // guarded by writer_mutex_; a message taken from the queue is being written

  std::mutex lifecycle_mutex_;  // serialises start() and stop()
  bool started_ = false;        // guarded by lifecycle_mutex_
  bool stopped_ = false;        // guarded by lifecycle_mutex_

  std::mutex ended_mutex_;
  std::condition_variable_any ended_cv_;
  int loops_ended_ = 0;        // guarded by ended_mutex_
  bool reader_ended_ = false;  // guarded by ended_mutex_

  // Declared last: the threads use everything above.
  std::jthread reader_;
  std::jthread writer_;
};

}  // namespace pacenet::timing
