#include "timing/decode/traffic_logger.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "support/captured_log.h"
#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;

TEST(TrafficLogger, HexIsTwoUpperCaseDigitsPerByteHighHalfFirst) {
  EXPECT_EQ(TrafficLogger::bytes_to_hex(Bytes{0x00, 0x7F, 0x80, 0xFF}), "007F80FF");
  EXPECT_EQ(TrafficLogger::bytes_to_hex(Bytes{0x0A}), "0A");
  EXPECT_EQ(TrafficLogger::bytes_to_hex(Bytes{0xAB, 0xCD, 0xEF}), "ABCDEF");
  EXPECT_EQ(TrafficLogger::bytes_to_hex(Bytes{}), "");
}

TEST(TrafficLogger, LogsAtTraceWithDirectionOrTag) {
  frame_test::LoggerLevel level(std::string(TrafficLogger::kLoggerName), Poco::Message::PRIO_TRACE);
  pacenet::test::CapturedLog log(std::string(TrafficLogger::kLoggerName));
  const TrafficLogger traffic;
  traffic.log_direction(TrafficDirection::kReceived, Bytes{0x0A, 0xFF});
  traffic.log_direction(TrafficDirection::kSent, Bytes{});
  traffic.log_tagged(TrafficTag::kSessionId, Bytes{0xC0, 0xFF, 0xEE, 0x01});
  traffic.log_value("seven");
  traffic.log_values("a", "b");
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 5u);
  for (const auto& message : messages) EXPECT_EQ(message.getPriority(), Poco::Message::PRIO_TRACE);
  EXPECT_EQ(messages[0].getText(), "Link RECEIVED: 0AFF");
  EXPECT_EQ(messages[1].getText(), "Link SENT: ");
  EXPECT_EQ(messages[2].getText(), "Link SESSION_ID: C0FFEE01");
  EXPECT_NE(messages[3].getText().find("seven"), std::string::npos);
  EXPECT_NE(messages[4].getText().find("a b"), std::string::npos);
}

// The bytes lie in a page that cannot be read: formatting them would crash the test.
TEST(TrafficLogger, BelowTraceNothingIsFormattedOrEvenRead) {
  frame_test::LoggerLevel level(std::string(TrafficLogger::kLoggerName), Poco::Message::PRIO_DEBUG);
  pacenet::test::CapturedLog log(std::string(TrafficLogger::kLoggerName));
  constexpr std::size_t kSize = 1 << 16;
  void* page = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const std::span<const std::uint8_t> unreadable(static_cast<const std::uint8_t*>(page), kSize);
  const TrafficLogger traffic;
  traffic.log_direction(TrafficDirection::kReceived, unreadable);
  traffic.log_tagged(TrafficTag::kAddress, unreadable);
  munmap(page, kSize);
  EXPECT_TRUE(log.messages().empty());
}

TEST(TrafficLogger, TagsAndDirectionsAreLookedUpByExactName) {
  EXPECT_EQ(enum_count<TrafficTag>(), 17u);
  EXPECT_EQ(enum_from_name<TrafficTag>("ADDRESS"), TrafficTag::kAddress);
  EXPECT_EQ(enum_code(TrafficTag::kAddress), 3);
  EXPECT_EQ(enum_from_name<TrafficDirection>("SENT"), TrafficDirection::kSent);
  EXPECT_THROW(enum_from_name<TrafficDirection>("sent"), std::invalid_argument);
}

}  // namespace
}  // namespace pacenet::timing
