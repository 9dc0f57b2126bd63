#include "timing/frames/result_definition_parser.h"

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "timing/fake_sent_messages.h"
#include "timing/frame_fixture.h"
#include "timing/model/query_result.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::Le;

const frame_test::Header kHeader{.type = 0x21, .flags = 0x80, .tag = {0x38, 0x00}};

struct Column {
  std::int32_t id;
  std::uint8_t attribute;
  std::uint8_t code;
  std::string label;
  std::string name;
};

// A definition payload, zero-padded to `padded_size` bytes when it is shorter.
Bytes definition_payload(std::int32_t command, const std::vector<Column>& columns,
                         std::size_t padded_size = 0) {
  Le le;
  le.i32(command).i32(2).u8(0x01).text("first dropped").u8(0x02).text("");
  le.i32(static_cast<std::int64_t>(columns.size()));
  for (const auto& c : columns) {
    le.i32(c.id).u8(c.attribute).u8(c.code).text(c.label).text(c.name).raw(Bytes(6, 0xEE));
  }
  Bytes bytes = le;
  if (bytes.size() < padded_size) bytes.resize(padded_size, 0);
  return bytes;
}

class ResultDefinitionParserTest : public ::testing::Test {
 protected:
  ResultDefinitionParserTest() { parser_.set_local_identity(frame_test::identity()); }

  std::optional<IncomingMessage> parse(const Bytes& payload) {
    accumulator_.write(frame_test::frame(kHeader, payload));
    return parser_.parse(accumulator_);
  }

  frame_test::FakeSentMessages sent_;
  ResultDefinitionParser parser_{Charset::utf8(), sent_};
  ByteAccumulator accumulator_;
};

TEST_F(ResultDefinitionParserTest, DecodesColumnsAndStoresTheDefinitionWithTheCommand) {
  const auto command = sent_.add(41, 9'000'000'001, QueryCommandClass::kFetchB);
  const auto definition = frame_test::message_as<ResultDefinition>(parse(
      definition_payload(41, {{3, 0x10, 1, "Bib", "runs.bib"}, {4, 0x00, 9, "", "name"}}, 129)));
  EXPECT_EQ(sent_.keys_asked(), std::vector<std::string>{"41"});
  EXPECT_EQ(definition.command_number, 41);
  EXPECT_EQ(definition.request_id, 9'000'000'001);
  ASSERT_EQ(definition.columns.size(), 2u);
  EXPECT_EQ(definition.columns[0],
            (ResultColumn{3, 0x10, "runs.bib", "Bib", ColumnType::kIntText}));
  EXPECT_EQ(definition.columns[1], (ResultColumn{4, 0x00, "name", "", ColumnType::kCountedText}));
  ASSERT_TRUE(command->definition_slot().get());
  EXPECT_EQ(*command->definition_slot().get(), definition);
  EXPECT_TRUE(accumulator_.empty());

  // Answered again: the second definition replaces the first.
  parse(definition_payload(41, {{5, 0, 3, "", "other"}}, 200));
  EXPECT_EQ(command->definition_slot().get()->columns.at(0).name, "other");
}

TEST_F(ResultDefinitionParserTest, PayloadOf128BytesIsAnEmptyTableAnd129AreNot) {
  const auto command = sent_.add(7, 55, QueryCommandClass::kFetchC, 314);
  Bytes short_payload = Le().i32(7);
  short_payload.resize(128, 0xEE);  // the rest is not read
  const auto empty = frame_test::message_as<QueryResult>(parse(short_payload));
  EXPECT_EQ(empty.kind, ResultKind::kEmptyTable);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.request_id, -1);
  EXPECT_EQ(empty.command_number, -1);
  ASSERT_TRUE(empty.definition);
  EXPECT_EQ(*empty.definition, (ResultDefinition{7, {}, 55}));
  EXPECT_EQ(empty.result_class, QueryCommandClass::kFetchC);
  EXPECT_EQ(empty.command_parameter, 314);
  EXPECT_EQ(command->definition_slot().get(), nullptr) << "an empty table stores nothing";

  const auto full = frame_test::message_as<ResultDefinition>(
      parse(definition_payload(7, {{1, 0, 2, "", "time"}}, 129)));
  EXPECT_EQ(full.columns.size(), 1u);
  EXPECT_NE(command->definition_slot().get(), nullptr);
}

TEST_F(ResultDefinitionParserTest, UnknownOrNonQueryCommandGivesAnUnstoredDefinitionAndAWarning) {
  pacenet::test::CapturedLog log("timing.frame.result_definition");
  const auto not_query = sent_.add(-5, 77, QueryCommandClass::kNotQuery);
  for (std::int32_t number : {-5, 1234}) {
    const auto definition = frame_test::message_as<ResultDefinition>(
        parse(definition_payload(number, {{1, 0, 0, "", "a"}}, 150)));
    EXPECT_EQ(definition.command_number, number);
    EXPECT_EQ(definition.request_id, -1);
    EXPECT_EQ(definition.columns.size(), 1u);
  }
  EXPECT_EQ(sent_.keys_asked(), (std::vector<std::string>{"-5", "1234"}));
  EXPECT_EQ(not_query->definition_slot().get(), nullptr);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "command").size(), 2u);
}

TEST_F(ResultDefinitionParserTest, UnknownTypeCodesBecomeOtherWithAWarning) {
  pacenet::test::CapturedLog log("timing.frame.result_definition");
  const auto definition = frame_test::message_as<ResultDefinition>(parse(definition_payload(
      1, {{1, 0, 7, "", "seven"}, {2, 0, 200, "", "big"}, {3, 0, 8, "", "eight"}}, 150)));
  ASSERT_EQ(definition.columns.size(), 3u);
  EXPECT_EQ(definition.columns[0].value_type, ColumnType::kOther);
  EXPECT_EQ(definition.columns[1].value_type, ColumnType::kOther);
  EXPECT_EQ(definition.columns[2].value_type, ColumnType::kIntTextAlt);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "7").size(), 1u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "200").size(), 1u);
}

TEST_F(ResultDefinitionParserTest, MalformedColumnListFailsAfterTheCut) {
  struct Case {
    Bytes payload;
    FrameFault fault;
    const char* what;
  };
  Bytes huge_count = Le().i32(1).i32(0).i32(100'000);
  huge_count.resize(200, 0);
  Bytes long_name = Le().i32(1).i32(0).i32(1).i32(1).u8(0).u8(1).text("").i32(500);
  long_name.resize(200, 0);
  const Case cases[] = {
      {huge_count, FrameFault::kBadCount, "column count"},
      {long_name, FrameFault::kShortPayload, "name beyond the payload"},
      {Bytes{0x01, 0x00}, FrameFault::kShortPayload, "no command number"},
  };
  for (const auto& c : cases) {
    const Bytes after{0x5A};
    accumulator_.reset();
    accumulator_.write(frame_test::concat({frame_test::frame(kHeader, c.payload), after}));
    const auto failure = frame_test::frame_failure([&] { parser_.parse(accumulator_); });
    ASSERT_TRUE(failure) << c.what;
    EXPECT_EQ(failure->fault(), c.fault) << c.what;
    EXPECT_EQ(failure->frame_type(), 0x21) << c.what;
    EXPECT_EQ(frame_test::contents(accumulator_), after) << c.what;
  }
}

}  // namespace
}  // namespace pacenet::timing
