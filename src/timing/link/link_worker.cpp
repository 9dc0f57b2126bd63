/*
 * Runs one link on two threads: the reader turns what it reads into bus events, the writer drains
 * queue_ into the link. Whichever of fail() and stop() first flips running_ from true to false
 * publishes the final event, so the two may meet from different threads. Both then wake the writer
 * and shut the link down, which frees a blocked read or write. Each loop counts itself into
 * loops_ended_ on its way out, and stop() waits for that count before it joins.
 */
#include "timing/link/link_worker.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <variant>

#include "runtime/logging.h"
#include "runtime/thread_name.h"
#include "timing/decode/link_io_exception.h"
#include "timing/decode/link_stream_exception.h"
#include "timing/frames/link_error_event.h"
#include "timing/frames/link_state_event.h"
#include "timing/link/link_stopped_event.h"

namespace pacenet::timing {

// bus_ takes its name from settings_, not from the moved-from parameter, so settings_ must stay
// declared before bus_.
LinkWorker::LinkWorker(std::shared_ptr<TimingLink> link, LinkWorkerSettings settings,
                       runtime::Clock& clock)
    : logger_(runtime::get_logger(kLoggerName)),
      link_(std::move(link)),
      settings_(std::move(settings)),
      clock_(clock),
      bus_(runtime::EventBus::Options::default_setup(settings_.name + "-bus")) {}

// The joins here matter when stop() gave up waiting and left the threads joinable. The bus goes
// last because the loops may publish until they end.
LinkWorker::~LinkWorker() {
  stop();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  bus_.shutdown();
}

void LinkWorker::start() {
  std::lock_guard lock(lifecycle_mutex_);
  if (started_) {
    logger_.information(fmt::format("{}: the worker was started before", link_->describe()));
    return;
  }
  // started_ is never cleared, which is what refuses a restart after stop(). running_ must be true
  // before the threads exist, or a loop could see false and end at once.
  started_ = true;
  running_.store(true);
  reader_ = std::jthread([this](std::stop_token stop) { reader_loop(stop); });
  writer_ = std::jthread([this](std::stop_token stop) { writer_loop(stop); });
}

void LinkWorker::stop() {
  std::lock_guard lock(lifecycle_mutex_);
  if (!started_ || stopped_) {
    logger_.information(fmt::format("{}: the worker is not running", link_->describe()));
    return;
  }
  stopped_ = true;
  // A worker that failed on its own has told its subscribers already: no second last word.
  const bool had_failed = !running_.exchange(false);
  reader_.request_stop();
  writer_.request_stop();
  signal_writer();
  link_->shutdown();  // a read or write blocked on the socket returns now
  bool ended_in_time = false;
  {
    // One wait covers both loops, hence twice stop_wait: with the default 10 s, up to 20 s in
    // total.
    std::unique_lock ended(ended_mutex_);
    ended_in_time = clock_.wait_for(ended, ended_cv_, {}, settings_.stop_wait * 2,
                                    [this] { return loops_ended_ == 2; });
  }
  if (ended_in_time) {
    reader_.join();
    writer_.join();
  } else {
    // The destructor joins them; they hold nothing but the shut link.
    logger_.error(fmt::format("{}: the worker's threads did not end in time", link_->describe()));
  }
  if (!had_failed) bus_.publish(LinkStoppedEvent{std::string(kStoppedText)});
}

bool LinkWorker::enqueue(std::shared_ptr<const OutgoingMessage> message) {
  if (!message) return false;
  {
    // running_ is tested under the lock that signal_writer() also takes. The size test leaves out
    // the message being written, which has already left the queue: with a limit of 10,000, one
    // more can be in the writer's hands.
    std::lock_guard lock(writer_mutex_);
    if (!running_.load()) return false;
    if (queue_.size() >= settings_.max_queued_messages) {
      logger_.warning(fmt::format("{}: {} messages wait to be written; {} is dropped",
                                  link_->describe(), queue_.size(), message->message_name()));
      return false;
    }
    queue_.push_back(std::move(message));
  }
  // The writer and await_written() wait on the same condition variable, so a single notify could
  // wake the wrong one.
  writer_cv_.notify_all();
  return true;
}

std::size_t LinkWorker::queued() const {
  std::lock_guard lock(writer_mutex_);
  return queue_.size();
}

void LinkWorker::abort(std::string_view reason) { fail(LinkErrorEvent::kLinkFailureCode, reason); }

void LinkWorker::stop_reading() {
  // The flag is set before the receive side is shut, so that the reader, when its read then fails,
  // finds the flag and leaves without reporting a failure.
  if (reading_stopped_.exchange(true)) return;
  link_->shutdown_receive();
}

// True also once running_ is cleared, so after a failure or stop() it does not prove that the
// reader has left its loop; loops_ended() tells that.
bool LinkWorker::await_reader_ended(runtime::Millis timeout) {
  std::unique_lock ended(ended_mutex_);
  return clock_.wait_for(ended, ended_cv_, {}, timeout,
                         [this] { return reader_ended_ || !running_.load(); });
}

// An empty queue is not enough: the last message has been popped but may still be on its way into
// the link, which writing_ shows.
bool LinkWorker::await_written(runtime::Millis timeout) {
  std::unique_lock lock(writer_mutex_);
  return clock_.wait_for(lock, writer_cv_, {}, timeout,
                         [this] { return !running_.load() || (queue_.empty() && !writing_); });
}

bool LinkWorker::loops_ended() {
  std::lock_guard ended(ended_mutex_);
  return loops_ended_ == 2;
}

// Call it after clearing running_ and without holding writer_mutex_. Passing through the mutex
// closes the gap in which the writer has tested running_ but is not yet asleep; a notify sent in
// that gap would be lost.
void LinkWorker::signal_writer() {
  { std::lock_guard lock(writer_mutex_); }
  writer_cv_.notify_all();
}

void LinkWorker::fail(std::int32_t code, std::string_view text) {
  // Only the first caller passes; later failures, including those the shutdown below provokes in
  // the other loop, return here without a second event.
  if (!running_.exchange(false)) return;
  logger_.error(fmt::format("{}: {}", link_->describe(), text));
  bus_.publish(LinkErrorEvent(code, std::string(text)));
  signal_writer();
  link_->shutdown();
}

bool LinkWorker::checked_out() {
  if (!settings_.read_check || !running_.load()) return false;
  const auto reason = settings_.read_check();
  if (!reason) return false;
  fail(LinkErrorEvent::kLinkFailureCode, *reason);
  return true;
}

void LinkWorker::pause_until_readable(runtime::SteadyTime end, std::stop_token stop) {
  // The end of the pause is read on the clock, so the socket is asked in short slices; a link
  // that cannot tell readability pauses on the clock alone.
  constexpr runtime::Millis kSlice{100};
  while (running_.load() && !stop.stop_requested() && !reading_stopped_.load()) {
    // Time left is cut to whole milliseconds, so a remainder under 1 ms ends the pause. With 250
    // ms left the waits are at most 100, 100 and 50 ms.
    const auto left = std::chrono::duration_cast<runtime::Millis>(end - clock_.steady_now());
    if (left <= runtime::Millis::zero()) return;
    const auto readable = link_->wait_readable(std::min(left, kSlice));
    if (!readable) {
      clock_.sleep_for(left, stop);
      return;
    }
    // The read check runs after each slice without bytes, so a silent link can still be ended in
    // the middle of a pause.
    if (*readable || checked_out()) return;
  }
}

void LinkWorker::reader_loop(std::stop_token stop) {
  runtime::set_current_thread_name(settings_.name + "-read");
  int failures = 0;
  while (running_.load() && !stop.stop_requested() && !reading_stopped_.load()) {
    try {
      if (!link_->is_connected()) {
        fail(LinkErrorEvent::kSocketFailureCode, kSocketFailureText);
        break;
      }
      bool first = true;
      while (running_.load() && !reading_stopped_.load()) {
        if (!first && !link_->is_connected()) {
          logger_.information(
              fmt::format("{}: the link reports itself closed; reading on", link_->describe()));
        }
        first = false;
        auto message = link_->read_message();
        // No message sends control back to the outer loop, where a link that is no longer
        // connected counts as a failure instead of being read on.
        if (!message) break;
        // Only a decoded message resets the count: two failures, a message and one more failure
        // leave it at 1, not 3.
        failures = 0;
        std::visit([this](auto&& m) { bus_.publish(std::move(m)); }, std::move(*message));
        if (checked_out()) break;
      }
      // After a break from the check above, running_ is already false, so this call returns false
      // and the outer condition ends the loop.
      if (checked_out()) break;
    } catch (const LinkIoException& e) {
      // Reading was ended on purpose: whatever the read says now is that end.
      if (reading_stopped_.load()) break;
      // Each break leaves only the switch; the loop ends because fail() has cleared running_. A
      // time-out neither raises nor resets the failure count.
      switch (e.fault()) {
        case LinkIoFault::kTimeout: {
          if (!running_.load()) break;
          // The pause's end is fixed before it is told of.
          const runtime::SteadyTime end = clock_.deadline_after(settings_.timeout_pause);
          logger_.information(fmt::format("{}: nothing received; reading again in {} s",
                                          link_->describe(),
                                          settings_.timeout_pause.count() / 1000.0));
          pause_until_readable(end, stop);
          break;
        }
        case LinkIoFault::kEndOfStream:
          fail(LinkErrorEvent::kEndOfStreamCode, kEndOfStreamText);
          break;
        case LinkIoFault::kSocket:
          if (running_.load()) logger_.error(fmt::format("{}: {}", link_->describe(), e.what()));
          fail(LinkErrorEvent::kSocketFailureCode, kSocketFailureText);
          break;
        case LinkIoFault::kOther:
          if (running_.load()) {
            logger_.error(fmt::format("{}: reading failed: {}", link_->describe(), e.what()));
            ++failures;
          }
          break;
      }
    } catch (const LinkStreamException& e) {
      // A decode failure leaves the count as it is, so two read failures, a bad frame and another
      // read failure still reach a limit of 3.
      logger_.error(fmt::format("{}: {}: {}", link_->describe(), kDecodeFailureText, e.what()));
      bus_.publish(LinkStateEvent(std::string(kDecodeFailureText)));
    } catch (const std::exception& e) {
      logger_.error(fmt::format("{}: reading failed: {}", link_->describe(), e.what()));
      ++failures;
    } catch (...) {
      logger_.error(fmt::format("{}: reading failed", link_->describe()));
      ++failures;
    }
    if (failures >= settings_.max_read_failures) {
      fail(LinkErrorEvent::kLinkFailureCode, kLinkFailureText);
    }
  }
  logger_.debug(fmt::format("{}: the reader has ended", link_->describe()));
  {
    std::lock_guard lock(ended_mutex_);
    ++loops_ended_;
    // Kept apart from the count because after stop_reading() the writer goes on, and
    // await_reader_ended() must not wait for it.
    reader_ended_ = true;
  }
  ended_cv_.notify_all();
}

void LinkWorker::writer_loop(std::stop_token stop) {
  runtime::set_current_thread_name(settings_.name + "-write");
  while (running_.load()) {
    std::shared_ptr<const OutgoingMessage> message;
    {
      std::unique_lock lock(writer_mutex_);
      writer_cv_.wait(lock, stop, [this] { return !running_.load() || !queue_.empty(); });
      // Messages still queued are left unwritten here; a caller that needs them sent must use
      // await_written() before stop().
      if (!running_.load() || stop.stop_requested()) break;
      message = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so await_written() cannot see an empty queue with no
      // write under way in between.
      writing_ = true;
    }
    try {
      // Once reading was ended on purpose the link calls itself closed; the write still tells.
      if (!reading_stopped_.load() && !link_->is_connected()) {
        fail(LinkErrorEvent::kSocketFailureCode, kSocketFailureText);
        // writing_ stays true on this way out; await_written() returns all the same, since
        // running_ is false by now.
        break;
      }
      link_->write_message(message);
    } catch (const std::exception& e) {
      // A write cut off by stop() or by the reader's failure is expected, so it is not logged.
      if (running_.load()) {
        logger_.error(fmt::format("{}: writing {} failed: {}", link_->describe(),
                                  message->message_name(), e.what()));
      }
      fail(LinkErrorEvent::kLinkFailureCode, kLinkFailureText);
    } catch (...) {
      fail(LinkErrorEvent::kLinkFailureCode, kLinkFailureText);
    }
    {
      std::lock_guard lock(writer_mutex_);
      writing_ = false;
    }
    writer_cv_.notify_all();
  }
  logger_.debug(fmt::format("{}: the writer has ended", link_->describe()));
  {
    std::lock_guard lock(ended_mutex_);
    ++loops_ended_;
  }
  ended_cv_.notify_all();
}

}  // namespace pacenet::timing
