#pragma once
// LogBuffer: a logging channel that keeps the most recent log events in memory for the operator
// interfaces (the web page of recent events, the console) and tells registered listeners of each
// new event. The shell attaches it to the root logger's channel chain at start, so it sees every
// message that the configured channels see.
//
// Thread-safety: every method is safe to call from any thread. Listeners are called on the
// logging thread, outside the buffer's lock, in registration order. A message logged while the
// same thread is inside log() (by a listener, or by a channel the buffer calls) is not added
// again: the buffer cannot recurse into itself.

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pacenet::app {

// One kept log event; a copy, independent of the POCO message it was made from.
struct LogEvent {
  std::uint64_t sequence = 0;  // 1 for the first event the buffer kept, then one up per event
  std::int64_t time_utc_ms = 0;
  Poco::Message::Priority priority = Poco::Message::PRIO_INFORMATION;
  std::string source;  // the logger's name
  std::string text;
  std::string thread;

  // "error", "warning", … as in logging.properties.
  std::string priority_name() const;
};

class LogBuffer final : public Poco::Channel {
 public:
  using Listener = std::function<void(const LogEvent&)>;

  static constexpr std::size_t kDefaultCapacity = 4'096;

  // Keeps at most `capacity` events; the oldest is dropped when a new one arrives on a full
  // buffer. Throws std::invalid_argument for a capacity of 0.
  explicit LogBuffer(std::size_t capacity = kDefaultCapacity);

  // Keeps a copy of `message` and calls the listeners with it. Never throws: an exception from a
  // listener is swallowed (the others still run), since a logging call must not fail.
  void log(const Poco::Message& message) override;

  std::size_t capacity() const { return capacity_; }

  // The kept events from oldest to newest; later appends do not change the returned list.
  std::vector<LogEvent> copy_events() const;
  // At most `limit` of the newest events whose sequence is above `after_sequence`, oldest first.
  // A page reader passes the last sequence it has seen to get only what is new.
  std::vector<LogEvent> events_after(std::uint64_t after_sequence, std::size_t limit) const;

  // Registers `listener`; the returned handle removes it when destroyed or reset. Removal waits
  // for a call of that listener in progress on another thread, so once the handle is gone the
  // listener is never called (a listener may drop its own handle while it runs).
  // REQUIRES: the buffer outlives the handle.
  using ListenerHandle = std::shared_ptr<void>;
  [[nodiscard]] ListenerHandle add_listener(Listener listener);
  std::size_t listener_count() const;

  // Adds this buffer to the root logger's channel chain: each logger that writes to the root's
  // channel (and the root itself) then writes to a splitter of that channel and the buffer.
  // Loggers made later inherit it from their parent. Call it after logging is configured (a new
  // configuration replaces the chain). Calling it again does nothing; detach_from_root() gives
  // the loggers their previous channel back and does nothing when not attached.
  void attach_to_root();
  void detach_from_root();

 private:
  struct ListenerState {
    std::recursive_mutex mutex;  // held during a call; removal takes it to wait for the call
    bool alive = true;           // guarded by mutex
    Listener call;
  };
  struct ListenerEntry {
    std::uint64_t id;
    std::shared_ptr<ListenerState> state;
  };

  ~LogBuffer() override = default;  // reference counted: released through AutoPtr
  void remove_listener(std::uint64_t id);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<LogEvent> events_;           // guarded by mutex_
  std::uint64_t next_sequence_ = 1;       // guarded by mutex_
  std::vector<ListenerEntry> listeners_;  // guarded by mutex_; copied out before the calls
  std::uint64_t next_listener_id_ = 1;    // guarded by mutex_

  // What attach_to_root() replaced; guarded by the attach lock in the .cpp.
  Poco::AutoPtr<Poco::Channel> replaced_root_channel_;
  Poco::AutoPtr<Poco::Channel> splitter_;
};

}  // namespace pacenet::app
