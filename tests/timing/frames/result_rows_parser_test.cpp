#include "timing/frames/result_rows_parser.h"

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "timing/fake_sent_messages.h"
#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::concat;
using frame_test::contents;
using frame_test::Le;

frame_test::Header header(std::uint8_t type) {
  return {.type = type, .flags = 0x80, .tag = {0x38, 0x00}};
}

struct Row {
  std::int32_t number;
  Bytes image;
};

// A rows payload with no parameters.
Bytes rows_payload(std::int32_t command, const std::vector<Row>& rows) {
  Le le;
  le.i32(command).i32(0).i32(static_cast<std::int64_t>(rows.size()));
  for (const auto& row : rows) {
    le.i32(row.number).raw(Bytes(6, 0xEE)).i32(static_cast<std::int64_t>(row.image.size()));
    le.raw(row.image);
  }
  return le;
}

ResultColumn column(std::string name, ColumnType type, std::string label = "") {
  return ResultColumn{0, 0, std::move(name), std::move(label), type};
}

class ResultRowsParserTest : public ::testing::Test {
 protected:
  ResultRowsParserTest() { parser_.set_local_identity(frame_test::identity()); }

  // A sent query command 12 with the given columns as its stored definition.
  std::shared_ptr<frame_test::FakeSentMessage> define(std::vector<ResultColumn> columns,
                                                      std::int64_t request_id = 555) {
    auto command = sent_.add(12, 9, QueryCommandClass::kFetchB);
    command->definition_slot().set(
        std::make_shared<ResultDefinition>(ResultDefinition{12, std::move(columns), request_id}));
    return command;
  }

  std::optional<IncomingMessage> parse(const Bytes& bytes) {
    accumulator_.write(bytes);
    return parser_.parse(accumulator_);
  }

  frame_test::FakeSentMessages sent_;
  ResultRowsParser parser_{Charset::utf8(), sent_};
  ByteAccumulator accumulator_;
};

// Each encoding is followed by a text column "end": a cell that reads one byte too many or too
// few moves "end" off its length field.
TEST_F(ResultRowsParserTest, DecodesEveryCellEncoding) {
  struct Case {
    ColumnType type;
    Bytes cell;
    std::optional<CellValue> expected;
  };
  const Case cases[] = {
      {ColumnType::kShortPairText, Le().i16(-2).i16(300).u8(0xEE).text("ab"),
       ShortPairTextValue{-2, 300, "ab"}},
      {ColumnType::kIntText, Le().i32(-7).u8(0xEE).text("x"), IntTextValue{-7, "x"}},
      {ColumnType::kDoubleText, Le().f64(2.5).u8(0xEE).text("2.50"), DoubleTextValue{2.5, "2.50"}},
      {ColumnType::kText, Le().text("abc").u8(0xEE), TextValue{"abc"}},
      {ColumnType::kLong, Le().i64(1LL << 40).u8(0xEE).text("dropped"), LongValue{1LL << 40}},
      {ColumnType::kTwoLongText, Le().i64(-1).i64(2).raw(Bytes(4, 0xEE)).text("t"),
       TwoLongTextValue{"t", -1, 2}},
      {ColumnType::kLongText, Le().i64(99).u8(0xEE).text("six"), TextValue{"six"}},
      {ColumnType::kIntTextAlt, Le().i32(8).u8(0xEE).text(""), IntTextValue{8, ""}},
      {ColumnType::kCountedText, Le().i32(2).u8(0xEE).i32(1).i32(2).text("nine"),
       TextValue{"nine"}},
      {ColumnType::kOther, Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    accumulator_.reset();
    define({column("t.value", c.type), column("end", ColumnType::kText)});
    const Bytes image = concat({c.cell, Le().text("end").u8(0xEE)});
    const auto result = frame_test::message_as<QueryResult>(
        parse(frame_test::frame(header(0x24), rows_payload(12, {{1, image}}))));
    ASSERT_EQ(result.rows.size(), 1u) << enum_name(c.type);
    const auto& values = result.rows[0].values;
    ASSERT_EQ(values.count("value"), 1u) << enum_name(c.type);
    EXPECT_EQ(values.at("value"), c.expected) << enum_name(c.type);
    EXPECT_EQ(values.at("end"), std::optional<CellValue>(TextValue{"end"})) << enum_name(c.type);
  }
}

TEST_F(ResultRowsParserTest, RowsCarryTheirNumbersTheDefinitionAndTheCommandsClass) {
  sent_.add(12, 9, QueryCommandClass::kFetchC, 314)
      ->definition_slot()
      .set(std::make_shared<ResultDefinition>(
          ResultDefinition{12, {column("runs.bib", ColumnType::kIntText, "Bib")}, 555}));
  Le le;
  le.i32(12).i32(2);
  le.i32(0).i32(3).raw(std::string("abc")).i32(0);   // both lengths in range: skipped
  le.i32(0).i32(300).i32(2).raw(std::string("xy"));  // 300: not skipped, B read next
  le.i32(2);
  for (std::int32_t number : {10, 11}) {
    const Bytes image = Le().i32(number * 2).u8(0).text("");
    le.i32(number).raw(Bytes(6, 0)).i32(static_cast<std::int64_t>(image.size())).raw(image);
  }
  const auto result =
      frame_test::message_as<QueryResult>(parse(frame_test::frame(header(0x24), le)));
  EXPECT_EQ(result.command_number, 12);
  EXPECT_EQ(result.request_id, 555);
  EXPECT_EQ(result.result_class, QueryCommandClass::kFetchC);
  EXPECT_EQ(result.command_parameter, 314);
  ASSERT_TRUE(result.definition);
  EXPECT_EQ(result.definition->columns.size(), 1u);
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[1].row_number, 11);
  EXPECT_EQ(result.rows[1].request_id, 555);
  EXPECT_EQ(result.rows[1].values.at("bib"), std::optional<CellValue>(IntTextValue{22, ""}));
  EXPECT_TRUE(accumulator_.empty());
}

TEST_F(ResultRowsParserTest, FrameTypeGivesTheRowKindAndAnIncompleteEarlierKindDoesNotBlock) {
  define({});
  const std::pair<std::uint8_t, ResultKind> kinds[] = {{0x24, ResultKind::kRowsA},
                                                       {0x25, ResultKind::kRowsB},
                                                       {0x26, ResultKind::kRowsC},
                                                       {0x27, ResultKind::kRowsD}};
  for (const auto& [type, kind] : kinds) {
    EXPECT_EQ(frame_test::message_as<QueryResult>(
                  parse(frame_test::frame(header(type), rows_payload(12, {}))))
                  .kind,
              kind);
  }
  const Bytes partial_a = frame_test::frame(header(0x24), rows_payload(12, {}));
  const Bytes tail(partial_a.begin(), partial_a.begin() + 64);
  const auto result = frame_test::message_as<QueryResult>(
      parse(concat({frame_test::frame(header(0x25), rows_payload(12, {})), tail})));
  EXPECT_EQ(result.kind, ResultKind::kRowsB);
  EXPECT_EQ(contents(accumulator_), tail);
}

TEST_F(ResultRowsParserTest, RowsForAnUnknownCommandOrOneWithoutDefinitionAreCutAndFail) {
  sent_.add(20, 1, QueryCommandClass::kFetchA);  // no definition
  sent_.add(21, 1, QueryCommandClass::kNotQuery)
      ->definition_slot()
      .set(std::make_shared<ResultDefinition>());
  define({});
  const Bytes good = frame_test::frame(header(0x26), rows_payload(12, {}));
  const std::pair<std::int32_t, FrameFault> cases[] = {{99, FrameFault::kUnknownCommand},
                                                       {21, FrameFault::kUnknownCommand},
                                                       {20, FrameFault::kMissingDefinition}};
  for (const auto& [number, fault] : cases) {
    accumulator_.reset();
    const auto failure = frame_test::frame_failure([&] {
      parse(concat({frame_test::frame(header(0x24), rows_payload(number, {{1, {}}})), good}));
    });
    ASSERT_TRUE(failure) << number;
    EXPECT_EQ(failure->fault(), fault) << number;
    EXPECT_NE(std::string(failure->what()).find(std::to_string(number)), std::string::npos);
    EXPECT_EQ(contents(accumulator_), good) << number;
    EXPECT_EQ(frame_test::message_as<QueryResult>(parser_.parse(accumulator_)).kind,
              ResultKind::kRowsC);
  }
}

TEST_F(ResultRowsParserTest, CellsMustFitTheirRowImage) {
  define({column("a", ColumnType::kText), column("b", ColumnType::kIntText)});
  // The image ends after "a"; the next row's bytes would make a valid "b" if the read ran on.
  const Bytes image = Le().text("x").u8(0);
  const Bytes next = Le().i32(5).u8(0).text("");
  const auto failure = frame_test::frame_failure([&] {
    parse(frame_test::frame(header(0x24), rows_payload(12, {{1, image}, {2, next}})));
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault(), FrameFault::kShortPayload);
  // 63 header + 12 command/counts + 14 row head + 6 bytes of "a".
  EXPECT_EQ(failure->offset(), 63u + 12u + 14u + 6u);
  EXPECT_TRUE(accumulator_.empty());
}

TEST_F(ResultRowsParserTest, NegativeImagesAndTablesLargerThanTheirPayloadAreBadCounts) {
  define({column("a", ColumnType::kOther)});
  Bytes negative = Le().i32(12).i32(0).i32(1).i32(1).raw(Bytes(6, 0)).i32(-1);
  auto failure =
      frame_test::frame_failure([&] { parse(frame_test::frame(header(0x24), negative)); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault(), FrameFault::kBadCount);

  // Columns of no width cost no bytes; 10,000 of them over 2 rows must not be taken on trust.
  accumulator_.reset();
  define(std::vector<ResultColumn>(10'000, column("x", ColumnType::kOther)));
  failure = frame_test::frame_failure([&] {
    parse(frame_test::frame(header(0x24), rows_payload(12, {{1, {}}, {2, {}}})));
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->fault(), FrameFault::kBadCount);
  EXPECT_TRUE(accumulator_.empty());
}

TEST_F(ResultRowsParserTest, DebugLineShowsTheHeadersAndAtMostFourRows) {
  frame_test::LoggerLevel level("timing.frame.result_rows", Poco::Message::PRIO_DEBUG);
  pacenet::test::CapturedLog log("timing.frame.result_rows");
  define({column("r.bib", ColumnType::kIntText, "Bib"), column("name", ColumnType::kText, " ")});
  std::vector<Row> rows;
  for (std::int32_t i = 1; i <= 5; ++i) {
    rows.push_back({i, Le().i32(100 + i).u8(0).text("").text("N\t" + std::to_string(i)).u8(0)});
  }
  parse(frame_test::frame(header(0x24), rows_payload(12, rows)));
  const auto lines = log.texts(Poco::Message::PRIO_DEBUG, "result of command 12");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "FETCH_B result of command 12: r.bib (Bib) | name\n101 | N 1\n102 | N 2\n103 | N "
            "3\n104 | N 4");
}

}  // namespace
}  // namespace pacenet::timing
