#include "timing/decode/sent_message_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "timing/fake_sent_messages.h"

namespace pacenet::timing {
namespace {

std::shared_ptr<const SentMessage> message(std::int32_t sequence) {
  return std::make_shared<frame_test::FakeSentMessage>(sequence, sequence * 10,
                                                       QueryCommandClass::kGeneric);
}

TEST(SentMessageCache, EvictsTheLeastRecentlyUsedWhenFull) {
  SentMessageCache cache;
  for (int i = 1; i < 5000; ++i) EXPECT_FALSE(cache.remember(message(i)));
  EXPECT_TRUE(cache.remember(message(5000))) << "full at its capacity";
  ASSERT_TRUE(cache.find_sent_message("1")) << "a look-up counts as a use";

  cache.remember(message(5001));
  EXPECT_EQ(cache.size(), 5000u);
  EXPECT_TRUE(cache.find_sent_message("1"));
  EXPECT_FALSE(cache.find_sent_message("2")) << "the least recently used went";
  EXPECT_TRUE(cache.find_sent_message("5001"));
}

TEST(SentMessageCache, ReplacesTheEntryOfTheSameKey) {
  SentMessageCache cache(2);
  auto first = message(-7);
  auto second = message(-7);
  cache.remember(first);
  cache.remember(second);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find_sent_message("-7"), second);
  EXPECT_EQ(cache.find_sent_message("7"), nullptr);
}

TEST(SentMessageCache, OneWriterAndOneReaderAtOnce) {
  SentMessageCache cache(64);
  std::jthread writer([&] {
    for (int i = 0; i < 20'000; ++i) cache.remember(message(i));
  });
  for (int i = 0; i < 20'000; ++i) {
    if (const auto found = cache.find_sent_message(std::to_string(i))) {
      ASSERT_EQ(found->sequence_number(), i);
    }
  }
  writer.join();
  EXPECT_EQ(cache.size(), 64u);
}

}  // namespace
}  // namespace pacenet::timing
