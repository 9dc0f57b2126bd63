#include "timing/model/record_mapper.h"

#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "support/captured_log.h"
#include "timing/model/enum_table.h"
#include "timing/model/record_constants.h"
#include "timing/model/row_reader.h"
#include "timing/record_properties.h"

namespace pacenet::timing {
namespace {

using nlohmann::json;
using CapturedLog = ::pacenet::test::CapturedLog;
using test::Kind;
using test::Property;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kNow = 1'700'000'000'123;
constexpr std::int32_t kRowNumber = 17;
constexpr std::int64_t kRowKey = 9'000'000'001;

// The device's wall clock runs two hours ahead of UTC in these tests.
const RecordMapper& mapper() {
  static const RecordMapper instance(LocalTimeZone::fixed(2 * kHour));
  return instance;
}

RecordRow row_of(std::initializer_list<std::pair<const std::string, RowValue>> cells) {
  RecordRow row;
  row.row_number = kRowNumber;
  row.row_key = kRowKey;
  row.values.insert(cells.begin(), cells.end());
  return row;
}

// The row-mapped record classes, the mapping of each and how their numbers and flags default.
template <class R>
struct Mapped;

template <>
struct Mapped<TimingRecord> {
  static constexpr const char* kName = "TimingRecord";
  static std::vector<Property> properties() { return test::timing_record_properties(); }
  static TimingRecord map(const RecordRow& row) { return mapper().timing_record(row, kNow); }
  static bool number_defaults_to_zero(const std::string& name) {
    return name == "number01" || name == "number02";
  }
  // Absent flags read as true (integer reading with default -1); flag4 is never filled.
  static json flag_when_absent(const std::string& name) { return name != "flag4"; }
};

template <>
struct Mapped<CompactTimingRecord> {
  static constexpr const char* kName = "CompactTimingRecord";
  static std::vector<Property> properties() { return test::compact_timing_record_properties(); }
  static CompactTimingRecord map(const RecordRow& row) {
    return mapper().compact_timing_record(row, kNow);
  }
  static bool number_defaults_to_zero(const std::string& name) { return name == "number01"; }
  static json flag_when_absent(const std::string&) { return false; }
};

#define PACENET_MAPPED(Record, properties_function, mapping)                          \
  template <>                                                                         \
  struct Mapped<Record> {                                                             \
    static constexpr const char* kName = #Record;                                     \
    static std::vector<Property> properties() { return test::properties_function(); } \
    static Record map(const RecordRow& row) { return mapper().mapping(row, kNow); }   \
    static bool number_defaults_to_zero(const std::string&) { return true; }          \
    static json flag_when_absent(const std::string&) { return false; }                \
  }

PACENET_MAPPED(DetailRecord, detail_record_properties, detail_record);
PACENET_MAPPED(DetailEntry, detail_entry_properties, detail_entry);
PACENET_MAPPED(StampedRecord, stamped_record_properties, stamped_record);
PACENET_MAPPED(KeyedRecordA, keyed_record_a_properties, keyed_record_a);
PACENET_MAPPED(KeyedRecordB, keyed_record_b_properties, keyed_record_b);
PACENET_MAPPED(LinkDataRecord, link_data_record_properties, link_data_record);
#undef PACENET_MAPPED

// What a property holds after mapping a row that has no cells at all.
template <class R>
json expected_from_empty_row(const Property& p) {
  if (p.name == "createdAt") return kNow;
  if (p.name == "rowNumber") return kRowNumber;
  if (p.name == "rowKey") return kRowKey;
  switch (p.kind) {
    case Kind::kText:
    case Kind::kOptionalText:
      return std::string(kDefaultText);
    case Kind::kOptionalInt:
      return Mapped<R>::number_defaults_to_zero(p.name) ? 0 : -1;
    case Kind::kInt:
    case Kind::kLong:
      return 0;
    case Kind::kFlag:
      return Mapped<R>::flag_when_absent(p.name);
    case Kind::kEnum:
      return p.enum_default;
    default:
      return nullptr;
  }
}

// A cell for property `p` (the `index`th) and what the property must hold when read from it;
// no cell for the properties that are not read from the row. Values differ between properties,
// so a property read from another's cell shows.
template <class R>
void add_cell(const Property& p, int index, RecordRow& row, json& expected) {
  const auto put = [&](RowValue cell, json value) {
    row.values.emplace(p.name, std::move(cell));
    expected[p.name] = std::move(value);
  };
  if (p.name == "createdAt" || p.name == "rowNumber" || p.name == "rowKey" || p.name == "linkTag" ||
      p.name == "flag4" || p.name == "status") {
    return;  // not read from cells
  }
  if (p.name == "statusCode") {
    put(RowInt{3, "3"}, 3);
    expected["status"] = "STATUS_3";
    return;
  }
  switch (p.kind) {
    case Kind::kText:
    case Kind::kOptionalText:
      put(RowText{"t-" + p.name + " \xC3\xA9"}, "t-" + p.name + " \xC3\xA9");
      return;
    case Kind::kDecimal:
      put(RowText{"-" + std::to_string(index) + ".25"}, "-" + std::to_string(index) + ".25");
      return;
    case Kind::kTime:
      put(RowLong{5'000'000'000 + index}, 5'000'000'000 + index);
      return;
    case Kind::kDate: {
      const std::int64_t wall_ms = 1'700'000'000'000 + index;
      put(RowLong{wall_ms * 1'000 + 999}, wall_ms - 2 * kHour);
      return;
    }
    case Kind::kOptionalInt:
    case Kind::kInt:
      put(RowInt{1'000 + index, "n"}, 1'000 + index);
      return;
    case Kind::kLong:
      put(RowLong{6'000'000'000 + index}, 6'000'000'000 + index);
      return;
    case Kind::kFlag:
      // A cell of 0 is false, of anything else true; pick the one unlike the absent reading.
      if (Mapped<R>::flag_when_absent(p.name) == json(true)) {
        put(RowInt{0, "0"}, false);
      } else {
        put(RowInt{5, "5"}, true);
      }
      return;
    case Kind::kValue:
      if (index % 3 == 0) {
        put(RowText{"v-" + p.name}, "v-" + p.name);
      } else if (index % 3 == 1) {
        put(RowInt{-index, "x"}, -index);
      } else {
        put(RowLong{8'000'000'000 + index}, 8'000'000'000 + index);
      }
      return;
    case Kind::kEnum:
      put(RowInt{1, "1"}, std::string(1, p.enum_default[0]) + "1");
      return;
    default:
      FAIL() << "no cell for " << p.name;
  }
}

template <class R>
class RowMappingTest : public ::testing::Test {};

using RowMapped = ::testing::Types<TimingRecord, CompactTimingRecord, DetailRecord, DetailEntry,
                                   StampedRecord, KeyedRecordA, KeyedRecordB, LinkDataRecord>;
TYPED_TEST_SUITE(RowMappingTest, RowMapped);

TYPED_TEST(RowMappingTest, RowWithoutCellsGivesTheDefaultOfEachReading) {
  const json mapped = Mapped<TypeParam>::map(row_of({}));
  for (const auto& p : Mapped<TypeParam>::properties()) {
    EXPECT_EQ(mapped.at(p.name), expected_from_empty_row<TypeParam>(p)) << p.name;
  }
}

TYPED_TEST(RowMappingTest, EveryPropertyIsReadFromTheCellUnderItsName) {
  RecordRow row = row_of({});
  json expected = Mapped<TypeParam>::map(row_of({}));
  int index = 0;
  for (const auto& p : Mapped<TypeParam>::properties())
    add_cell<TypeParam>(p, index++, row, expected);
  const json mapped = Mapped<TypeParam>::map(row);
  for (const auto& [name, value] : expected.items()) {
    EXPECT_EQ(mapped.at(name), value) << name;
  }
}

TEST(RowMappingTest, LongFreeTextIsCutToItsLimitInCharactersAndTheCutIsLogged) {
  std::string e_acute_300;
  for (int i = 0; i < 300; ++i) e_acute_300 += "\xC3\xA9";
  const std::string x_255(255, 'x');
  const std::string x_300(300, 'x');
  const RecordRow long_row = row_of({{"text13", RowText{x_300}}, {"text12", RowText{x_300}}});
  {
    CapturedLog captured(std::string(RowReader::kLoggerName));
    const auto timing = mapper().timing_record(long_row, kNow);
    EXPECT_EQ(timing.text13, x_255);
    EXPECT_EQ(timing.text12, x_300);
    const auto compact = mapper().compact_timing_record(long_row, kNow);
    EXPECT_EQ(compact.text13, x_255);
    EXPECT_EQ(captured.texts(Poco::Message::PRIO_INFORMATION, "text13").size(), 2u);
  }
  {
    CapturedLog captured(std::string(RowReader::kLoggerName));
    const auto multibyte = mapper().timing_record(row_of({{"text13", RowText{e_acute_300}}}), kNow);
    EXPECT_EQ(multibyte.text13, e_acute_300.substr(0, 2 * 255));
    EXPECT_EQ(captured.texts(Poco::Message::PRIO_INFORMATION, "text13").size(), 1u);
  }
  {
    CapturedLog captured(std::string(RowReader::kLoggerName));
    EXPECT_EQ(mapper().timing_record(row_of({{"text13", RowText{x_255}}}), kNow).text13, x_255);
    EXPECT_EQ(mapper().compact_timing_record(row_of({{"text13", RowText{x_255}}}), kNow).text13,
              x_255);
    EXPECT_TRUE(captured.texts(Poco::Message::PRIO_INFORMATION, "text13").empty());
  }
}

TEST(RowMappingTest, StatusComesFromItsCodeAndUnknownCodesAreLoggedWithTheRecordsTexts) {
  struct Case {
    RowValue code;
    std::int32_t status_code;
    RecordStatus status;
  };
  const Case cases[] = {
      {RowInt{0, ""}, 0, RecordStatus::kStatus0},   {RowInt{10, ""}, 10, RecordStatus::kStatus10},
      {RowText{"7"}, 7, RecordStatus::kStatus7},    {RowInt{11, ""}, 11, RecordStatus::kUnknown},
      {RowInt{12, ""}, 12, RecordStatus::kUnknown}, {RowInt{-5, ""}, -5, RecordStatus::kUnknown},
      {RowText{"-5"}, -1, RecordStatus::kUnknown},  {RowText{"seven"}, -1, RecordStatus::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_code);
    CapturedLog captured(std::string(RowReader::kLoggerName));
    const auto record = mapper().timing_record(row_of({{"statusCode", c.code},
                                                       {"text17", RowText{"Seventeen"}},
                                                       {"text20", RowText{"Twenty"}}}),
                                               kNow);
    EXPECT_EQ(record.status_code, c.status_code);
    EXPECT_EQ(record.status, c.status);
    const auto logged = captured.texts(Poco::Message::PRIO_INFORMATION, "status");
    if (c.status == RecordStatus::kUnknown) {
      ASSERT_EQ(logged.size(), 1u);
      const auto text17 = logged[0].find("Seventeen");
      const auto text20 = logged[0].find("Twenty");
      EXPECT_NE(text17, std::string::npos) << logged[0];
      EXPECT_GT(text20, text17) << logged[0];
      EXPECT_NE(logged[0].find(std::to_string(c.status_code)), std::string::npos) << logged[0];
    } else {
      EXPECT_TRUE(logged.empty());
    }
  }
}

TEST(RowReaderTest, IntegerReadingTakesNumbersAndPlainDigitTextsOnly) {
  const RecordRow row = row_of({{"int", RowInt{-5, "minus five"}},
                                {"digits", RowText{"0042"}},
                                {"empty", RowText{""}},
                                {"spaced", RowText{" 42"}},
                                {"signed", RowText{"-5"}},
                                {"mixed", RowText{"4x"}},
                                {"too_big", RowText{"2147483648"}},
                                {"long", RowLong{7}},
                                {"huge_long", RowLong{1LL << 40}}});
  const auto zone = LocalTimeZone::fixed(0);
  const RowReader in(row, zone);
  EXPECT_EQ(in.integer("int", 9), -5);
  EXPECT_EQ(in.integer("digits", 9), 42);
  EXPECT_EQ(in.integer("long", 9), 7);
  for (const char* key : {"empty", "spaced", "signed", "mixed", "too_big", "huge_long", "absent"}) {
    EXPECT_EQ(in.integer(key, 9), 9) << key;
  }
  EXPECT_EQ(in.long_integer("huge_long", 9), 1LL << 40);
  EXPECT_EQ(in.long_integer("too_big", 9), 2'147'483'648);
  EXPECT_TRUE(in.flag("absent", -1));
  EXPECT_FALSE(in.flag("absent", 0));
  EXPECT_FALSE(in.flag("empty", 0));
  EXPECT_TRUE(in.flag("int", 0));
}

TEST(RowReaderTest, TextReadingFallsBackOnlyForAbsentOrBlankValues) {
  const RecordRow row = row_of({{"blank", RowText{" \t\r\n"}},
                                {"padded", RowText{" a "}},
                                {"int", RowInt{5, "five"}},
                                {"long", RowLong{-12}}});
  const auto zone = LocalTimeZone::fixed(0);
  const RowReader in(row, zone);
  EXPECT_EQ(in.text("blank"), kDefaultText);
  EXPECT_EQ(in.text("absent"), kDefaultText);
  EXPECT_EQ(in.text("padded"), " a ");
  EXPECT_EQ(in.text("int"), "five");
  EXPECT_EQ(in.text("long"), "-12");
}

TEST(RowReaderTest, DecimalReadingIsExactAndUnreadableTextsAreLoggedAndLeftEmpty) {
  const RecordRow row = row_of({{"empty", RowText{""}},
                                {"blank", RowText{"  "}},
                                {"padded", RowText{" 12.50 "}},
                                {"int", RowInt{3, "3.5"}},
                                {"long", RowLong{12}},
                                {"bad", RowText{"12,5"}}});
  const auto zone = LocalTimeZone::fixed(0);
  const RowReader in(row, zone);
  CapturedLog captured(std::string(RowReader::kLoggerName));
  EXPECT_EQ(in.decimal("absent"), std::nullopt);
  EXPECT_EQ(in.decimal("empty")->to_string(), "-1.0");
  EXPECT_EQ(in.decimal("blank")->to_string(), "-1.0");
  EXPECT_EQ(in.decimal("padded")->to_string(), "12.50");
  EXPECT_EQ(in.decimal("int")->to_string(), "3.5");
  EXPECT_EQ(in.decimal("long")->to_string(), "12");
  EXPECT_TRUE(captured.texts(Poco::Message::PRIO_WARNING, "").empty());
  EXPECT_EQ(in.decimal("bad"), std::nullopt);
  const auto warnings = captured.texts(Poco::Message::PRIO_WARNING, "12,5");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("bad"), std::string::npos) << warnings[0];
}

TEST(RowReaderTest, TimesComeOnlyFromSixtyFourBitCellsAndNoTimeGivesNone) {
  const RecordRow row = row_of({{"none", RowLong{kNoTime}},
                                {"zero", RowLong{0}},
                                {"late", RowLong{1'999}},
                                {"early", RowLong{-1'999}},
                                {"text", RowText{"5"}},
                                {"int", RowInt{5, "5"}}});
  const auto zone = LocalTimeZone::fixed(2 * kHour);
  const RowReader in(row, zone);
  EXPECT_EQ(in.time("none"), std::nullopt);
  EXPECT_EQ(in.date_time("none"), std::nullopt);
  EXPECT_EQ(in.time("zero"), 0);
  EXPECT_EQ(in.time("early"), -1'999);
  for (const char* key : {"text", "int", "absent"}) {
    EXPECT_EQ(in.time(key), std::nullopt) << key;
    EXPECT_EQ(in.date_time(key), std::nullopt) << key;
  }
  // Microseconds are cut toward zero to milliseconds of the wall clock, then made UTC.
  EXPECT_EQ(in.date_time("zero"), -2 * kHour);
  EXPECT_EQ(in.date_time("late"), 1 - 2 * kHour);
  EXPECT_EQ(in.date_time("early"), -1 - 2 * kHour);
}

TEST(RowReaderTest, ValuesKeepTheCellAsItIs) {
  const RecordRow row =
      row_of({{"text", RowText{""}}, {"int", RowInt{-3, "x"}}, {"long", RowLong{kNoTime}}});
  const auto zone = LocalTimeZone::fixed(0);
  const RowReader in(row, zone);
  EXPECT_EQ(in.value("absent"), RecordValue{});
  EXPECT_EQ(in.value("text"), RecordValue{std::string()});
  EXPECT_EQ(in.value("int"), RecordValue{std::int64_t{-3}});
  EXPECT_EQ(in.value("long"), RecordValue{kNoTime});
}

TEST(EventMappingTest, StampedRecordsCopyTheEventsFieldsInTheirState) {
  const RecordEventFields event{42, "Name", 7};
  const auto first = mapper().stamped_record_from_event(event, kNow);
  EXPECT_EQ(first.created_at, kNow);
  EXPECT_EQ(first.kind, RecordKindB::kB0);
  EXPECT_EQ(first.value01, RecordValue{std::int64_t{42}});
  EXPECT_EQ(first.value02, RecordValue{});
  EXPECT_EQ(first.value03, RecordValue{std::string("Name")});
  EXPECT_EQ(first.value04, RecordValue{std::int64_t{7}});
  EXPECT_EQ(first.value05, RecordValue{});
  EXPECT_EQ(mapper().stamped_record_from_event({42, "Name", std::nullopt}, kNow).value04,
            RecordValue{});

  const auto second = mapper().stamped_record_in_second_state(event, kNow);
  EXPECT_EQ(second.created_at, kNow);
  EXPECT_EQ(second.kind, RecordKindB::kB1);
  EXPECT_EQ(second.value01, RecordValue{std::int64_t{42}});
  EXPECT_EQ(second.value02, RecordValue{std::int64_t{42}});
  EXPECT_EQ(second.value03, RecordValue{});
  EXPECT_EQ(second.value04, RecordValue{});
}

TEST(FrameEntryMappingTest, EveryEntryFieldLandsInItsProperty) {
  RecordFrameEntry entry;
  entry.group_id = -3;
  entry.first_number = 4'294'967'295;
  entry.second_number = 4'000'000'000;
  entry.status_code = 4;
  entry.flags_word = 4'096;
  entry.channel_code = -7;
  entry.first_extra = -300;
  entry.second_extra = 301;
  entry.first_time = 123'456'789;
  entry.second_time = 1'700'000'000'000'999;
  entry.third_time = kNoTime;
  entry.fourth_value = 44;
  entry.fifth_value = std::nullopt;
  entry.trailing_first = -1;
  entry.trailing_second = 2;
  entry.trailing_third = -128;
  const FrameRecordD record = mapper().frame_record_d(entry, kNow);
  const json expected = {
      {"value01", -3},          {"createdAt", kNow},
      {"value02", 4},           {"value03", 123'456'789},
      {"number01", 0},          {"number02", 0},
      {"linkTag", nullptr},     {"value04", 1'700'000'000'000 - 2 * kHour},
      {"number03", -300},       {"number04", 301},
      {"short01", 4'096},       {"key01", 4'294'967'295},
      {"key02", 4'000'000'000}, {"value05", nullptr},
      {"kind", "D1"},           {"number05", -1},
      {"value06", -7},          {"value07", 44},
      {"number06", 2},          {"number07", -128},
      {"value08", nullptr},     {"number08", 0},
      {"value09", nullptr},
  };
  EXPECT_EQ(json(record), expected);
  EXPECT_EQ(record.status(), RecordKindF::kF2);
}

TEST(FrameEntryMappingTest, FlagsWordAndStatusCodeStandForTheirConstants) {
  EXPECT_EQ(RecordMapper::kind_from_flags(0), RecordKindD::kD0);
  EXPECT_EQ(RecordMapper::kind_from_flags(4'096), RecordKindD::kD1);
  EXPECT_EQ(RecordMapper::kind_from_flags(1'024), RecordKindD::kD2);
  for (const std::int16_t other : {1, 4'097, -1, 2'048}) {
    EXPECT_EQ(RecordMapper::kind_from_flags(other), std::nullopt) << other;
  }
  const std::pair<RecordValue, RecordKindF> statuses[] = {
      {std::int64_t{1}, RecordKindF::kF1},  {std::int64_t{4}, RecordKindF::kF2},
      {std::int64_t{0}, RecordKindF::kF0},  {std::int64_t{2}, RecordKindF::kF0},
      {std::int64_t{-1}, RecordKindF::kF0}, {RecordValue{}, RecordKindF::kF0},
      {std::string("1"), RecordKindF::kF0}};
  for (const auto& [code, status] : statuses) {
    FrameRecordD record;
    record.value02 = code;
    EXPECT_EQ(record.status(), status) << json(record)["value02"].dump();
  }
}

}  // namespace
}  // namespace pacenet::timing
