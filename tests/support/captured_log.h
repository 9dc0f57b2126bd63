#pragma once
// Keeps what one logger is sent while it lives, then gives the logger its channel back.

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/logging.h"
#include "support/log_line_check.h"

namespace pacenet::test {

class CapturedLog {
 public:
  explicit CapturedLog(const std::string& logger_name)
      : logger_(runtime::get_logger(logger_name)), previous_(logger_.getChannel(), true) {
    logger_.setChannel(channel_);
  }
  ~CapturedLog() { logger_.setChannel(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<Poco::Message> messages() const { return channel_->messages(); }

  // Texts of the messages at `priority` that contain `part`.
  std::vector<std::string> texts(Poco::Message::Priority priority, const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& message : channel_->messages()) {
      if (message.getPriority() == priority && message.getText().find(part) != std::string::npos) {
        found.push_back(message.getText());
      }
    }
    return found;
  }

  // Waits (in real time, at most `timeout`) until `count` messages at `priority` contain `part`;
  // returns whether they came.
  bool await_texts(Poco::Message::Priority priority, const std::string& part, std::size_t count,
                   std::chrono::milliseconds timeout) const {
    return channel_->await(
        [&](const std::vector<Poco::Message>& messages) {
          std::size_t found = 0;
          for (const auto& message : messages) {
            if (message.getPriority() == priority &&
                message.getText().find(part) != std::string::npos) {
              ++found;
            }
          }
          return found >= count;
        },
        timeout);
  }

 private:
  class Channel final : public Poco::Channel {
   public:
    ~Channel() override { std::lock_guard lock(mutex_); }
    void log(const Poco::Message& message) override {
      check_log_line(message.getSource(), message.getText());
      // Notified under the lock, so that the channel's end (which takes it) comes after.
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
      changed_.notify_all();
    }
    template <class Pred>
    bool await(Pred pred, std::chrono::milliseconds timeout) const {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, timeout, [&] { return pred(messages_); });
    }
    std::vector<Poco::Message> messages() const {
      std::lock_guard lock(mutex_);
      return messages_;
    }

   private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Poco::Message> messages_;  // guarded by mutex_
  };

  Poco::Logger& logger_;
  Poco::AutoPtr<Poco::Channel> previous_;
  Poco::AutoPtr<Channel> channel_{new Channel};
};

}  // namespace pacenet::test
