#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "timing/model/compact_timing_record.h"
#include "timing/model/detail_entry.h"
#include "timing/model/detail_record.h"
#include "timing/model/frame_record_a.h"
#include "timing/model/frame_record_b.h"
#include "timing/model/frame_record_c.h"
#include "timing/model/frame_record_d.h"
#include "timing/model/frame_record_e.h"
#include "timing/model/frame_record_f.h"
#include "timing/model/frame_record_g.h"
#include "timing/model/frame_record_h.h"
#include "timing/model/keyed_record_a.h"
#include "timing/model/keyed_record_b.h"
#include "timing/model/link_data_record.h"
#include "timing/model/record_constants.h"
#include "timing/model/stamped_record.h"
#include "timing/model/timing_record.h"
#include "timing/record_properties.h"

namespace pacenet::timing {
namespace {

using nlohmann::json;
using test::Kind;
using test::Property;

template <class R>
struct Model;

#define PACENET_MODEL(Record, properties_function)                                    \
  template <>                                                                         \
  struct Model<Record> {                                                              \
    static constexpr const char* kName = #Record;                                     \
    static std::vector<Property> properties() { return test::properties_function(); } \
  }

PACENET_MODEL(TimingRecord, timing_record_properties);
PACENET_MODEL(CompactTimingRecord, compact_timing_record_properties);
PACENET_MODEL(DetailRecord, detail_record_properties);
PACENET_MODEL(DetailEntry, detail_entry_properties);
PACENET_MODEL(StampedRecord, stamped_record_properties);
PACENET_MODEL(KeyedRecordA, keyed_record_a_properties);
PACENET_MODEL(KeyedRecordB, keyed_record_b_properties);
PACENET_MODEL(LinkDataRecord, link_data_record_properties);
PACENET_MODEL(FrameRecordA, frame_record_a_properties);
PACENET_MODEL(FrameRecordB, frame_record_b_properties);
PACENET_MODEL(FrameRecordC, frame_record_c_properties);
PACENET_MODEL(FrameRecordD, frame_record_d_properties);
PACENET_MODEL(FrameRecordE, frame_record_e_properties);
PACENET_MODEL(FrameRecordF, frame_record_f_properties);
PACENET_MODEL(FrameRecordG, frame_record_g_properties);
PACENET_MODEL(FrameRecordH, frame_record_h_properties);
#undef PACENET_MODEL

json default_of(const Property& p) {
  switch (p.kind) {
    case Kind::kText:
      return std::string(kDefaultText);
    case Kind::kInt:
    case Kind::kLong:
    case Kind::kShort:
    case Kind::kCreated:
      return 0;
    case Kind::kIntMinusOne:
      return -1;
    case Kind::kFlag:
      return false;
    case Kind::kList:
      return json::array();
    case Kind::kMap:
      return json::object();
    case Kind::kEnum:
      return p.enum_default;
    default:
      return nullptr;
  }
}

// A value unlike the default and unlike the sample of any other property (by `index`), so a
// property read into or written from the wrong member shows.
json sample_of(const Property& p, int index) {
  switch (p.kind) {
    case Kind::kText:
    case Kind::kOptionalText:
      return "t-" + p.name + " \xC3\xA9";
    case Kind::kDecimal:
      return "-" + std::to_string(index) + ".50";
    case Kind::kTime:
    case Kind::kDate:
    case Kind::kLong:
    case Kind::kOptionalLong:
      return std::int64_t{5'000'000'000} + index;
    case Kind::kCreated:
      return std::int64_t{1'700'000'000'000} + index;
    case Kind::kOptionalInt:
    case Kind::kInt:
    case Kind::kIntMinusOne:
      return -2'000'000'000 + index;
    case Kind::kShort:
      return -30'000 + index;
    case Kind::kFlag:
      return true;
    case Kind::kValue:
      if (index % 3 == 0) return "v-" + p.name;
      if (index % 3 == 1) return std::int64_t{-7'000'000'000} - index;
      return index % 2 == 0;
    case Kind::kList:
      return json::array({{{"a", index}, {"b", "x"}, {"c", nullptr}}, json::object()});
    case Kind::kMap:
      return {{"k", index}, {"t", "y"}, {"f", false}};
    case Kind::kEnum:
      return p.enum_other;
  }
  return nullptr;
}

// JSON values that a property of this kind must not accept.
std::vector<json> wrong_values_of(const Property& p) {
  std::vector<json> wrong;
  switch (p.kind) {
    case Kind::kText:
      wrong = {5, nullptr, json::array()};
      break;
    case Kind::kOptionalText:
      wrong = {true, json::object()};
      break;
    case Kind::kDecimal:
      wrong = {1.5, 2, "1,5", "", json::array()};
      break;
    case Kind::kTime:
    case Kind::kDate:
    case Kind::kOptionalLong:
      wrong = {"5", 1.5, true, 9'223'372'036'854'775'808.0,
               std::uint64_t{9'223'372'036'854'775'808u}};
      break;
    case Kind::kLong:
    case Kind::kCreated:
      wrong = {"5", 1.5, nullptr, std::uint64_t{9'223'372'036'854'775'808u}};
      break;
    case Kind::kOptionalInt:
      wrong = {"5", 2'147'483'648, -2'147'483'649, 1.0};
      break;
    case Kind::kInt:
    case Kind::kIntMinusOne:
      wrong = {"5", 2'147'483'648, nullptr, false};
      break;
    case Kind::kShort:
      wrong = {32'768, -32'769, nullptr};
      break;
    case Kind::kFlag:
      wrong = {1, "true", nullptr};
      break;
    case Kind::kValue:
      wrong = {1.5, json::array({1}), json::object()};
      break;
    case Kind::kList:
      wrong = {json::object(), nullptr, json::array({1}), json::array({{{"a", 1.5}}})};
      break;
    case Kind::kMap:
      wrong = {json::array(), nullptr, {{"k", json::array()}}};
      break;
    case Kind::kEnum: {
      std::string lower = p.enum_default;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      wrong = {"NOPE", lower, 0, nullptr};
      break;
    }
  }
  return wrong;
}

json expected_defaults(const std::vector<Property>& properties) {
  json expected = json::object();
  for (const auto& p : properties) expected[p.name] = default_of(p);
  return expected;
}

json sample(const std::vector<Property>& properties) {
  json object = json::object();
  int index = 0;
  for (const auto& p : properties) object[p.name] = sample_of(p, index++);
  return object;
}

// What to_json adds beyond the properties: FrameRecordG's derived time in milliseconds.
template <class R>
void add_derived(json& object) {
  if constexpr (std::is_same_v<R, FrameRecordG>) {
    object["time01Millis"] = object["time01"].is_null()
                                 ? json(nullptr)
                                 : json(object["time01"].get<std::int64_t>() / 1000);
  }
}

template <class R>
class RecordModelTest : public ::testing::Test {};

using Records = ::testing::Types<TimingRecord, CompactTimingRecord, DetailRecord, DetailEntry,
                                 StampedRecord, KeyedRecordA, KeyedRecordB, LinkDataRecord,
                                 FrameRecordA, FrameRecordB, FrameRecordC, FrameRecordD,
                                 FrameRecordE, FrameRecordF, FrameRecordG, FrameRecordH>;
TYPED_TEST_SUITE(RecordModelTest, Records);

TYPED_TEST(RecordModelTest, NewRecordHoldsEveryPropertyWithItsDefault) {
  const auto properties = Model<TypeParam>::properties();
  json expected = expected_defaults(properties);
  add_derived<TypeParam>(expected);
  EXPECT_EQ(json(TypeParam{}), expected);
}

TYPED_TEST(RecordModelTest, EveryPropertySurvivesAJsonRoundTrip) {
  const json in = sample(Model<TypeParam>::properties());
  const auto record = in.get<TypeParam>();
  json expected = in;
  add_derived<TypeParam>(expected);
  const json out = record;
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.get<TypeParam>(), record);
  EXPECT_NE(record, TypeParam{});
}

TYPED_TEST(RecordModelTest, MissingPropertiesKeepTheirDefaultsAndUnknownKeysAreIgnored) {
  EXPECT_EQ(json::object().get<TypeParam>(), TypeParam{});
  EXPECT_EQ(json({{"notAProperty", json::array({1.5})}}).get<TypeParam>(), TypeParam{});
  EXPECT_THROW(json::array().get<TypeParam>(), std::invalid_argument);
  EXPECT_THROW(json("text").get<TypeParam>(), std::invalid_argument);
}

TYPED_TEST(RecordModelTest, WrongTypedPropertyFailsNamingClassAndPropertyAndChangesNothing) {
  const auto properties = Model<TypeParam>::properties();
  const json valid = sample(properties);
  for (const auto& p : properties) {
    for (const json& wrong : wrong_values_of(p)) {
      SCOPED_TRACE(p.name + " = " + wrong.dump());
      json in = valid;
      in[p.name] = wrong;
      TypeParam record{};
      try {
        from_json(in, record);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        const std::string where = std::string(Model<TypeParam>::kName) + "." + p.name;
        EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
      }
      EXPECT_EQ(record, TypeParam{});
    }
  }
}

TEST(TimingRecordTest, OrdersByCreationTimeAndByRowNumber) {
  std::vector<TimingRecord> records(4);
  const std::int64_t created[] = {30, -5, 1'700'000'000'000, 0};
  const std::int32_t rows[] = {2, -1, 7, 1};
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].created_at = created[i];
    records[i].row_number = rows[i];
  }
  std::sort(records.begin(), records.end(), TimingRecordDateOrder{});
  std::vector<std::int64_t> by_date;
  for (const auto& r : records) by_date.push_back(r.created_at);
  EXPECT_EQ(by_date, (std::vector<std::int64_t>{-5, 0, 30, 1'700'000'000'000}));

  std::sort(records.begin(), records.end(), TimingRecordRowOrder{});
  std::vector<std::int32_t> by_row;
  for (const auto& r : records) by_row.push_back(r.row_number);
  EXPECT_EQ(by_row, (std::vector<std::int32_t>{-1, 1, 2, 7}));
  EXPECT_FALSE(TimingRecordRowOrder{}(records[0], records[0]));
}

TEST(FrameRecordGTest, TimeInMillisecondsTruncatesTowardZero) {
  FrameRecordG record;
  EXPECT_EQ(record.time01_millis(), std::nullopt);
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1'999, 1}, {-1'999, -1}, {999, 0}, {-999, 0}, {1'000, 1}};
  for (const auto& [micros, millis] : cases) {
    record.time01 = micros;
    EXPECT_EQ(record.time01_millis(), millis) << micros;
  }
}

}  // namespace
}  // namespace pacenet::timing
