#pragma once
// AckSequencer: puts the acknowledgements of one connection on the wire in the order of the
// frames they answer, each only once its frame's data is durable. A device counts the
// acknowledgements it gets and sends again what was not acknowledged; so an acknowledgement must
// never overtake an earlier one that still waits, and none may go out for a frame whose data was
// not stored.
//
// send() queues an acknowledgement that needs nothing but its place in line; defer() one that
// also waits for its DurableAck to settle. Whenever the head of the line is ready it is handed to
// the sender, then the next, and so on.
//
// A DurableAck that fails breaks the sequencer: that acknowledgement and every later one of this
// connection are dropped, and `on_break` is called once with the reason (the session then ends
// the connection, so the device sends the unacknowledged frames again on the next one). The same
// happens when more than `max_waiting` acknowledgements wait (the store does not keep up).
//
// Thread-safety: safe for concurrent use. The sender is called with the sequencer's lock held (so
// the order across threads holds); it must not call back into the sequencer. `on_break` runs with
// no lock held. Make it with create(): DurableAcks hold it weakly.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/clock.h"
#include "timing/frames/outgoing_message.h"
#include "timing/link/durable_ack.h"

namespace pacenet::timing {

struct AckSequencerSettings {
  // Acknowledgements that may wait for their data at once before the connection is given up.
  std::size_t max_waiting = 20'000;
};

class AckSequencer : public std::enable_shared_from_this<AckSequencer> {
 public:
  // Hands one acknowledgement to the connection's writer; false when it could not be queued.
  using Sender = std::function<bool(std::shared_ptr<const OutgoingMessage>)>;
  using Breaker = std::function<void(const std::string& reason)>;

  static std::shared_ptr<AckSequencer> create(Sender sender, Breaker on_break,
                                              AckSequencerSettings settings = {});
  AckSequencer(const AckSequencer&) = delete;
  AckSequencer& operator=(const AckSequencer&) = delete;

  // Queues `ack` behind the ones waiting; sent at once when none waits. Dropped when broken.
  void send(std::shared_ptr<const OutgoingMessage> ack);
  // Queues `ack` to wait also for the returned DurableAck. When the sequencer is broken (or
  // closed) the ack is dropped and the returned DurableAck is settled already (failed): the
  // frame's data need not be kept, the device sends it again.
  std::shared_ptr<DurableAck> defer(std::shared_ptr<const OutgoingMessage> ack, std::string what);

  // Ends the connection's line: what waits is dropped, nothing more is sent, no break is reported.
  void close();

  bool broken() const;
  // Acknowledgements in line, not yet handed to the sender.
  std::size_t waiting() const;
  // Waits (real time) until nothing is in line or the sequencer broke; true when nothing is.
  bool await_empty(runtime::Millis timeout) const;

 private:
  struct Entry {
    std::uint64_t ticket = 0;
    std::shared_ptr<const OutgoingMessage> ack;
    std::string what;
    bool ready = false;
  };

  AckSequencer(Sender sender, Breaker on_break, AckSequencerSettings settings);
  void settle(std::uint64_t ticket, std::optional<std::string> failure);
  // Sends the ready head of the line. REQUIRES: mutex_ held.
  void flush_locked();
  // Marks the sequencer broken; returns whether this call broke it. REQUIRES: mutex_ held.
  bool break_locked();
  void report_break(const std::string& reason);

  const Sender sender_;
  const Breaker on_break_;
  const AckSequencerSettings settings_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Entry> line_;         // guarded by mutex_; ascending tickets
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  bool broken_ = false;            // guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
};

}  // namespace pacenet::timing
