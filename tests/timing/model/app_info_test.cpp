#include "timing/model/app_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "pacenet/build_info.h"

namespace pacenet::timing {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

struct ParseCase {
  const char* text;
  std::size_t max_parts;
  std::vector<std::uint32_t> parts;
};

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

TEST(DottedVersion, Parse) {
  const ParseCase cases[] = {
      {"3.9.4", kAll, {3, 9, 4}},
      {"10", kAll, {10}},
      {"1.2.3.4", kAll, {1, 2, 3, 4}},
      {"1.2.3.4", 3, {1, 2, 3}},
      {"1.2.3.x", 3, {1, 2, 3}},  // parts after the last one read are not looked at
      {"1.2.3.", 3, {1, 2, 3}},
      {"1.2.3-beta.7", kAll, {1, 2, 3}},
      {"2-rc1-final", kAll, {2}},
      {"", kAll, {}},
      {"-beta", kAll, {}},
      {"007.0", kAll, {7, 0}},
      {"4294967295", kAll, {4294967295U}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(DottedVersion::parse(c.text, c.max_parts).parts(), c.parts) << c.text;
  }
}

TEST(DottedVersion, ParseRejectsPartsThatAreNotNumbers) {
  for (const char* text :
       {"1.a", "1..2", "1.", ".1", "4294967296", " 1", "1 ", "+1", "0x10", "1.2beta"}) {
    EXPECT_THAT([&] { DottedVersion::parse(text); },
                ThrowsMessage<std::invalid_argument>(HasSubstr("\"" + std::string(text) + "\"")))
        << text;
  }
}

TEST(DottedVersion, ComparesPartByPart) {
  // Ascending; a weighted sum of the parts would rank 6.86.0.4 above 7.0.0.0.
  const std::vector<const char*> ascending = {"",         "0.0.1",   "0.9",     "1",
                                              "1.0.1",    "1.9",     "1.10",    "6.86.0",
                                              "6.86.0.4", "7.0.0.0", "7.0.0.1", "4294967295.0.0.1"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(DottedVersion::parse(ascending[i]) <=> DottedVersion::parse(ascending[j]), i <=> j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(DottedVersion, MissingPartsCompareAsZero) {
  EXPECT_EQ(DottedVersion::parse("10"), DottedVersion::parse("10.0.0"));
  EXPECT_EQ(DottedVersion::parse("10.0"), (DottedVersion{10}));
  EXPECT_EQ(DottedVersion{}, (DottedVersion{0, 0, 0}));
  EXPECT_NE(DottedVersion::parse("10.0.1"), DottedVersion::parse("10"));
  EXPECT_EQ(DottedVersion::parse("10").part(2), 0u);
}

TEST(DottedVersion, ToStringKeepsTheGivenParts) {
  EXPECT_EQ(DottedVersion::parse("10").to_string(), "10");
  EXPECT_EQ(DottedVersion::parse("1.02.3-x").to_string(), "1.2.3");
  EXPECT_EQ(DottedVersion{}.to_string(), "0");
  EXPECT_EQ(DottedVersion::parse(DottedVersion{4, 0, 7}.to_string()), (DottedVersion{4, 0, 7}));
}

TEST(AppInfo, ValuesAsBuilt) {
  const AppInfo info;
  EXPECT_EQ(info.get_name_text(), "PacenetRelay");
  EXPECT_EQ(info.get_version_text(), PACENET_VERSION_TEXT);
  EXPECT_FALSE(info.get_extra_text().empty());
  EXPECT_EQ(info.get_first_number(), 5000);
  EXPECT_EQ(info.get_second_number(), 7000);
  EXPECT_TRUE(info.is_flag_a());
  EXPECT_FALSE(info.is_flag_b());
  EXPECT_FALSE(info.is_flag_c());
  EXPECT_EQ(info.version_number(), DottedVersion::parse(PACENET_VERSION_TEXT))
      << "the build's version text parses";
}

TEST(AppInfo, OnlyFlagsBAndCChange) {
  AppInfo info;
  info.set_flag_b(true);
  EXPECT_TRUE(info.is_flag_b());
  EXPECT_FALSE(info.is_flag_c());
  info.set_flag_c(true);
  info.set_flag_b(false);
  EXPECT_FALSE(info.is_flag_b());
  EXPECT_TRUE(info.is_flag_c());
  EXPECT_TRUE(info.is_flag_a());
}

TEST(AppInfo, VersionNumberReadsThreeParts) {
  EXPECT_EQ(AppInfo::parse_version_number("3.9.4").parts(), (std::vector<std::uint32_t>{3, 9, 4}));
  EXPECT_EQ(AppInfo::parse_version_number("6.86.0.4"), AppInfo::parse_version_number("6.86.0"));
  EXPECT_LT(AppInfo::parse_version_number("6.86.0.4"), AppInfo::parse_version_number("7.0.0.0"));
  EXPECT_EQ(AppInfo::parse_version_number("10"), (DottedVersion{10, 0, 0}));
  EXPECT_EQ(AppInfo::parse_version_number("2.1.0-SNAPSHOT"), (DottedVersion{2, 1}));
  EXPECT_THROW(AppInfo::parse_version_number("2.x"), std::invalid_argument);
}

class StampedAppInfoTest : public ::testing::Test {
 protected:
  StampedAppInfoTest() {
    info.set_stamp(1234);
    info.set_first_key("date");
    info.set_second_key("time");
    info.set_formatter([this](std::int64_t stamp, const std::string& key) {
      ++calls;
      return key + "@" + std::to_string(stamp);
    });
  }

  StampedAppInfo info;
  std::atomic<int> calls = 0;
};

TEST_F(StampedAppInfoTest, TextIsWorkedOutOnceAndKept) {
  EXPECT_EQ(info.get_first_text(), "date@1234");
  info.set_stamp(99);
  EXPECT_EQ(info.get_first_text(), "date@1234") << "kept, not worked out again";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(info.get_second_text(), "time@99");
  EXPECT_EQ(info.get_second_text(), "time@99");
  EXPECT_EQ(calls, 2);
}

TEST_F(StampedAppInfoTest, SetTextIsReturnedWithoutTheFormatter) {
  info.set_first_text("given");
  EXPECT_EQ(info.get_first_text(), "given");
  EXPECT_EQ(calls, 0);
  info.set_first_text(std::nullopt);
  EXPECT_EQ(info.get_first_text(), "date@1234") << "cleared: worked out again";
  info.set_second_text("");
  EXPECT_EQ(info.get_second_text(), "") << "an empty text is a text";
  EXPECT_EQ(calls, 1);
}

TEST_F(StampedAppInfoTest, FormatterMayReadTheObject) {
  info.set_formatter([this](std::int64_t, const std::string& key) {
    return key + ":" + std::to_string(info.get_stamp()) + ":" + info.get_second_key();
  });
  EXPECT_EQ(info.get_first_text(), "date:1234:time");
}

TEST_F(StampedAppInfoTest, FailedFormatterLeavesTheTextUnset) {
  bool fail = true;
  info.set_formatter([&fail](std::int64_t, const std::string&) -> std::string {
    if (fail) throw std::runtime_error("clock not ready");
    return "ready";
  });
  EXPECT_THROW(info.get_first_text(), std::runtime_error);
  fail = false;
  EXPECT_EQ(info.get_first_text(), "ready");
}

TEST(StampedAppInfo, NoFormatterIsAnError) {
  StampedAppInfo info;
  EXPECT_THROW(info.get_first_text(), std::logic_error);
  info.set_first_text("set");
  EXPECT_EQ(info.get_first_text(), "set");
  EXPECT_FALSE(static_cast<bool>(info.get_formatter()));
}

TEST_F(StampedAppInfoTest, RacingReadersSeeOneText) {
  std::vector<std::string> texts(8);
  {
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      readers.emplace_back([this, &texts, i] { texts[i] = info.get_first_text(); });
    }
  }
  for (const std::string& text : texts) EXPECT_EQ(text, "date@1234");
  EXPECT_GE(calls, 1);
}

struct SubstituteCase {
  const char* label;
  std::string text;
  std::map<std::int64_t, std::int64_t> table;
  std::string result;
};

TEST(SubstituteMappedNumber, RewritesTheFirstNumberThroughTheTable) {
  const SubstituteCase cases[] = {
      {"mapped", "Lane #12 ready", {{12, 7}}, "Lane #7 ready"},
      {"every occurrence of the digits", "#12 and 123", {{12, 7}}, "#7 and 73"},
      {"not in the table", "Lane #12", {{13, 7}}, "Lane #12"},
      {"only the first match counts", "#1 #2", {{2, 9}}, "#1 #2"},
      {"no match", "Lane 12", {{12, 7}}, "Lane 12"},
      {"longer replacement", "#1 #1", {{1, 11}}, "#11 #11"},
      {"negative value", "#5", {{5, -5}}, "#-5"},
      {"too large for any table", "#99999999999999999999", {{9, 1}}, "#99999999999999999999"},
      {"tabs become spaces", "a\t#3\tb", {{3, 4}}, "a #4 b"},
      {"empty table: only the tabs", "\t#3", {}, " #3"},
      {"empty text", "", {{1, 2}}, ""},
  };
  for (const SubstituteCase& c : cases) {
    EXPECT_EQ(substitute_mapped_number(c.text, c.table), c.result) << c.label;
  }
}

}  // namespace
}  // namespace pacenet::timing
