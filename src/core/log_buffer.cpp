/*
 * Copies each logged message into a bounded deque and passes the copy to the listeners. Two levels
 * of locking keep this apart: the buffer's mutex guards the events and the listener list, while
 * each listener has its own lock, held during its call. Readers get copies taken under the
 * buffer's mutex. Attaching puts a splitter in front of the root logger's channel, and detaching
 * undoes that.
 */
#include "core/log_buffer.h"

#include <Poco/Logger.h>
#include <Poco/SplitterChannel.h>

#include <algorithm>
#include <stdexcept>

namespace pacenet::app {

namespace {

// Set while this thread runs LogBuffer::log, so a message logged from inside it (a listener, a
// failing formatter) is not added to the buffer it is being added to.
thread_local bool inside_log = false;

// One lock for all buffers, because the logger tree they rewire is shared by the whole process.
std::mutex& attach_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string LogEvent::priority_name() const {
  switch (priority) {
    case Poco::Message::PRIO_FATAL:
      return "fatal";
    case Poco::Message::PRIO_CRITICAL:
      return "critical";
    case Poco::Message::PRIO_ERROR:
      return "error";
    case Poco::Message::PRIO_WARNING:
      return "warning";
    case Poco::Message::PRIO_NOTICE:
      return "notice";
    case Poco::Message::PRIO_INFORMATION:
      return "information";
    case Poco::Message::PRIO_DEBUG:
      return "debug";
    case Poco::Message::PRIO_TRACE:
      return "trace";
  }
  return "unknown";
}

// With capacity 0, log() would call pop_front() on an empty deque.
LogBuffer::LogBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) throw std::invalid_argument("log buffer capacity must be at least 1");
}

void LogBuffer::log(const Poco::Message& message) {
  // The flag belongs to the thread, not to one buffer, so a listener's message is kept out of
  // other buffers as well.
  if (inside_log) return;
  inside_log = true;
  struct Reset {
    ~Reset() { inside_log = false; }
  } reset;
  try {
    LogEvent event;
    event.time_utc_ms = message.getTime().epochMicroseconds() / 1000;
    event.priority = message.getPriority();
    event.source = message.getSource();
    event.text = message.getText();
    event.thread = message.getThread();
    std::vector<std::shared_ptr<ListenerState>> listeners;
    {
      std::lock_guard lock(mutex_);
      // Numbering and appending under one lock keeps the sequences consecutive in the deque, which
      // events_after() relies on.
      event.sequence = next_sequence_++;
      if (events_.size() == capacity_) events_.pop_front();
      events_.push_back(event);
      listeners.reserve(listeners_.size());
      // Copying the states lets the listeners run without mutex_, so they may call back into the
      // buffer.
      for (const auto& entry : listeners_) listeners.push_back(entry.state);
    }
    for (const auto& listener : listeners) {
      try {
        std::lock_guard call_lock(listener->mutex);
        // A listener removed after the copy above is skipped here.
        if (listener->alive) listener->call(event);
      } catch (...) {
        // A broken listener must not fail the logging call nor starve the others.
      }
    }
  } catch (...) {
    // Out of memory while copying: the event is lost to the buffer, not to the other channels.
  }
}

std::vector<LogEvent> LogBuffer::copy_events() const {
  std::lock_guard lock(mutex_);
  return {events_.begin(), events_.end()};
}

// With events 5 to 9 kept, after_sequence 6 and limit 2: skip is 2, so first points at 7; three
// are available, so one more is passed over and 8 and 9 are returned. An after_sequence of 20
// gives skip 16, cut to 5, and an empty list.
std::vector<LogEvent> LogBuffer::events_after(std::uint64_t after_sequence,
                                              std::size_t limit) const {
  std::lock_guard lock(mutex_);
  // Sequences are consecutive in the deque, so the first newer event is found by arithmetic.
  auto first = events_.begin();
  if (!events_.empty() && after_sequence >= events_.front().sequence) {
    const std::uint64_t skip = after_sequence - events_.front().sequence + 1;
    first += static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(skip, events_.size()));
  }
  const auto available = static_cast<std::size_t>(events_.end() - first);
  if (available > limit) first += static_cast<std::ptrdiff_t>(available - limit);
  return {first, events_.end()};
}

LogBuffer::ListenerHandle LogBuffer::add_listener(Listener listener) {
  auto state = std::make_shared<ListenerState>();
  state->call = std::move(listener);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_listener_id_++;
    listeners_.push_back({id, state});
  }
  // The handle's deleter holds a reference to the buffer so it stays valid while handles exist.
  Poco::AutoPtr<LogBuffer> self(this, true);
  return ListenerHandle(static_cast<void*>(this),
                        [self, id](void*) mutable { self->remove_listener(id); });
}

// mutex_ is released before the call lock is taken: a running listener holds its call lock and may
// want mutex_, so holding both here could deadlock. The call lock is recursive, so a listener can
// remove itself.
void LogBuffer::remove_listener(std::uint64_t id) {
  std::shared_ptr<ListenerState> state;
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(listeners_.begin(), listeners_.end(),
                              [id](const ListenerEntry& entry) { return entry.id == id; });
    if (found == listeners_.end()) return;
    state = found->state;
    listeners_.erase(found);
  }
  std::lock_guard call_lock(state->mutex);
  state->alive = false;
}

std::size_t LogBuffer::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void LogBuffer::attach_to_root() {
  std::lock_guard lock(attach_mutex());
  if (splitter_) return;
  Poco::Logger& root = Poco::Logger::root();
  Poco::AutoPtr<Poco::Channel> previous(root.getChannel(), true);
  Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
  if (previous) splitter->addChannel(previous);
  // The splitter shares ownership of the buffer, and splitter_ holds the splitter, so the two keep
  // each other alive until detach_from_root().
  splitter->addChannel(Poco::AutoPtr<Poco::Channel>(this, true));
  std::vector<std::string> names;
  Poco::Logger::names(names);
  for (const auto& name : names) {
    Poco::Logger& logger = Poco::Logger::get(name);
    // Existing loggers hold their own channel pointer, so changing the root alone would not reach
    // them. Loggers with a different channel are left as they are.
    if (logger.getChannel() == previous.get()) logger.setChannel(splitter);
  }
  root.setChannel(splitter);
  replaced_root_channel_ = previous;
  splitter_ = splitter;
}

void LogBuffer::detach_from_root() {
  std::lock_guard lock(attach_mutex());
  if (!splitter_) return;
  std::vector<std::string> names;
  Poco::Logger::names(names);
  for (const auto& name : names) {
    Poco::Logger& logger = Poco::Logger::get(name);
    // A logger given another channel since the attach keeps it.
    if (logger.getChannel() == splitter_.get()) {
      logger.setChannel(replaced_root_channel_);
    }
  }
  Poco::Logger::root().setChannel(replaced_root_channel_);
  // An empty splitter_ marks the buffer as detached, so it can be attached again.
  splitter_.reset();
  replaced_root_channel_.reset();
}

}  // namespace pacenet::app
