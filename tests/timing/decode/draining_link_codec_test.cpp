#include "timing/decode/draining_link_codec.h"

#include <gtest/gtest.h>

#include "timing/scripted_link_input.h"

namespace pacenet::timing {
namespace {

class FixedMessage final : public OutgoingMessage {
 public:
  std::vector<std::uint8_t> encode() const override { return {9, 8, 7}; }
  std::int64_t request_id() const override { return 0; }
  std::string_view message_name() const override { return "FixedMessage"; }
};

TEST(DrainingLinkCodec, DropsWhatIsAvailableAndWritesMessagesAsTheyAre) {
  frame_test::ScriptedLinkInput input;
  input.push(std::vector<std::uint8_t>(DrainingLinkCodec::kChunkSize + 5, 1));
  input.push({2, 2});
  DrainingLinkCodec codec;
  EXPECT_EQ(codec.read(input), std::nullopt);
  EXPECT_TRUE(input.drained()) << "read on while bytes were available";
  EXPECT_EQ(input.reads(), 3);

  frame_test::CollectingLinkOutput output;
  codec.write(output, std::make_shared<FixedMessage>());
  EXPECT_EQ(output.written(), (std::vector<std::uint8_t>{9, 8, 7}));
}

}  // namespace
}  // namespace pacenet::timing
