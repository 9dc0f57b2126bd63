// A query command goes out, is remembered as the writer remembers it, and the result table that
// answers it comes back through the incoming parsers, which find the command by the sequence
// number the frame carried.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "runtime/clock.h"
#include "timing/frame_fixture.h"
#include "timing/frames/command49.h"
#include "timing/frames/fetch_command_c.h"
#include "timing/frames/frame_format_exception.h"
#include "timing/frames/result_definition_parser.h"
#include "timing/frames/result_rows_parser.h"
#include "timing/frames/tracked_message.h"
#include "timing/outgoing_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::Le;

// The decoder's map of sent messages as its write path fills it.
class SentMessageMap final : public SentMessageLookup {
 public:
  void remember_if_tracked(const std::shared_ptr<const OutgoingMessage>& message) {
    if (auto sent = TrackedMessage::tracked_view(message)) {
      messages_[std::to_string(sent->sequence_number())] = std::move(sent);
    }
  }
  std::shared_ptr<const SentMessage> find_sent_message(const std::string& key) const override {
    const auto found = messages_.find(key);
    return found == messages_.end() ? nullptr : found->second;
  }

 private:
  std::map<std::string, std::shared_ptr<const SentMessage>> messages_;
};

std::int32_t read_i32_le(const Bytes& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{bytes.at(at + i)} << (8 * i);
  return static_cast<std::int32_t>(v);
}

// A definition of one int-and-text column "bib", long enough not to be an empty table.
Bytes definition_frame(std::int32_t command_number) {
  Bytes payload = Le().i32(command_number)
                      .i32(0)
                      .i32(1)
                      .i32(1)
                      .u8(0)
                      .u8(1)
                      .text("")
                      .text("bib")
                      .raw(Bytes(6, 0xEE));
  payload.resize(160, 0);
  return frame_test::frame({.type = 0x21, .flags = 0x80}, payload);
}

// One row whose "bib" cell is (17, "17").
Bytes rows_frame(std::int32_t command_number) {
  const Bytes image = Le().i32(17).u8(0xEE).text("17");
  const Bytes payload = Le().i32(command_number)
                            .i32(0)
                            .i32(1)
                            .i32(1)
                            .raw(Bytes(6, 0xEE))
                            .i32(static_cast<std::int64_t>(image.size()))
                            .raw(image);
  return frame_test::frame({.type = 0x24, .flags = 0x80}, payload);
}

class CommandReplyRoundTripTest : public ::testing::Test {
 protected:
  CommandReplyRoundTripTest() {
    definitions_.set_local_identity(frame_test::identity());
    rows_.set_local_identity(frame_test::identity());
  }

  CommandContext context(std::int32_t sequence) const {
    return {outgoing_test::address(), sequence, Charset::utf8(), &clock_};
  }

  runtime::ManualClock clock_;
  SentMessageMap sent_;
  ResultDefinitionParser definitions_{Charset::utf8(), sent_};
  ResultRowsParser rows_{Charset::utf8(), sent_};
  ByteAccumulator accumulator_;
};

TEST_F(CommandReplyRoundTripTest, ResultTableFindsTheQueryCommandThatWentOut) {
  const auto command = std::make_shared<FetchCommandC>(context(321), 9'000'000'001, 4, true);
  sent_.remember_if_tracked(command);
  const Bytes frame = command->encode();
  // The peer reads the number after the command name's text.
  const std::int32_t number = read_i32_le(frame, 63 + 4 + std::string("fetch.c").size());
  ASSERT_EQ(number, 321);

  accumulator_.write(definition_frame(number));
  const auto definition =
      frame_test::message_as<ResultDefinition>(definitions_.parse(accumulator_));
  EXPECT_EQ(definition.request_id, 9'000'000'001);
  ASSERT_NE(command->definition_slot().get(), nullptr) << "kept with the command";
  EXPECT_EQ(*command->definition_slot().get(), definition);

  accumulator_.write(rows_frame(number));
  const auto result = frame_test::message_as<QueryResult>(rows_.parse(accumulator_));
  EXPECT_EQ(result.command_number, 321);
  EXPECT_EQ(result.request_id, 9'000'000'001);
  EXPECT_EQ(result.result_class, QueryCommandClass::kFetchC);
  EXPECT_EQ(result.command_parameter, 4);
  ASSERT_EQ(result.rows.size(), 1u);
  ASSERT_EQ(result.rows[0].values.size(), 1u);
  EXPECT_EQ(result.rows[0].values.begin()->second, CellValue(IntTextValue{17, "17"}));
}

TEST_F(CommandReplyRoundTripTest, CommandsWithoutAResultTableAreNotRemembered) {
  const auto command = std::make_shared<Command49>(context(322), 5, 1);
  sent_.remember_if_tracked(command);
  accumulator_.write(rows_frame(322));
  const auto failure = frame_test::frame_failure([&] { rows_.parse(accumulator_); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault(), FrameFault::kUnknownCommand);
}

}  // namespace
}  // namespace pacenet::timing
