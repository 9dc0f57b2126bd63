#include "support/log_line_check.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <string>

namespace pacenet::test {

void check_log_line(std::string_view source, std::string_view text) {
  if (text.find(kUnfilledFormatMark) == std::string_view::npos) return;
  ADD_FAILURE() << "log line of '" << source
                << "' has an argument its format could not take: " << text;
}

namespace {

// Checks each line, then passes it on to the channel the loggers had before.
class CheckingChannel final : public Poco::Channel {
 public:
  explicit CheckingChannel(Poco::Channel* next) : next_(next, true) {}
  void log(const Poco::Message& message) override {
    check_log_line(message.getSource(), message.getText());
    if (next_) next_->log(message);
  }

 private:
  Poco::AutoPtr<Poco::Channel> next_;
};

// Installed before the first test: every logger that exists then, and every one made later
// (a new logger takes its parent's channel), writes through the check. A test that gives a logger
// a channel of its own leaves it unchecked unless that channel checks too (CapturedLog does).
class LogLineCheck final : public ::testing::Environment {
 public:
  void SetUp() override {
    Poco::AutoPtr<Poco::Channel> checking(new CheckingChannel(Poco::Logger::root().getChannel()));
    Poco::Logger::setChannel("", checking);
  }
};

[[maybe_unused]] ::testing::Environment* const kInstalled =
    ::testing::AddGlobalTestEnvironment(new LogLineCheck);

}  // namespace
}  // namespace pacenet::test
