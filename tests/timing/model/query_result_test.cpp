#include "timing/model/query_result.h"

#include <gtest/gtest.h>

namespace pacenet::timing {
namespace {

TEST(QueryResult, RowBecomesARecordRowWithIntegerLongAndTextCells) {
  ResultRow row;
  row.row_number = 4;
  row.request_id = 9'000'000'001;
  row.values.emplace("pair", ShortPairTextValue{1, 2, "1/2"});
  row.values.emplace("int", IntTextValue{-7, "seven"});
  row.values.emplace("double", DoubleTextValue{0.1, "0.10"});
  row.values.emplace("text", TextValue{"abc"});
  row.values.emplace("time", LongValue{1LL << 40});
  row.values.emplace("two", TwoLongTextValue{"range", 1, 2});
  row.values.emplace("absent", std::nullopt);

  const RecordRow record = to_record_row(row);
  EXPECT_EQ(record.row_number, 4);
  EXPECT_EQ(record.row_key, 9'000'000'001);
  const std::map<std::string, RowValue, std::less<>> expected{
      {"pair", RowText{"1/2"}}, {"int", RowInt{-7, "seven"}}, {"double", RowText{"0.10"}},
      {"text", RowText{"abc"}}, {"time", RowLong{1LL << 40}}, {"two", RowText{"range"}},
  };
  EXPECT_EQ(record.values, expected);
}

}  // namespace
}  // namespace pacenet::timing
