#include "timing/decode/record_codec_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pacenet::timing {
namespace {

class RecordCodecUtilTest : public ::testing::Test {
 protected:
  void TearDown() override { RecordCodecUtil::set_current(Charset::utf8()); }
};

TEST_F(RecordCodecUtilTest, SwitchesSelectTheirFixedCharsets) {
  RecordCodecUtil::use_charset_a();
  EXPECT_EQ(RecordCodecUtil::current().name(), "windows-1252");
  // 0x80 is the euro sign in the first-kind charset...
  EXPECT_EQ(RecordCodecUtil::current().decode(std::vector<std::uint8_t>{0x80}), "\xE2\x82\xAC");
  RecordCodecUtil::use_charset_b();
  EXPECT_EQ(RecordCodecUtil::current().name(), "ISO-8859-1");
  // ...and a control character, kept as one character, in the other.
  EXPECT_EQ(RecordCodecUtil::current().decode(std::vector<std::uint8_t>{0x80}), "\xC2\x80");
}

TEST_F(RecordCodecUtilTest, StandardAndFurtherCharsetsAreTheNamedOnes) {
  EXPECT_EQ(RecordCodecUtil::iso_8859_1().name(), "ISO-8859-1");
  EXPECT_EQ(RecordCodecUtil::utf16().name(), "UTF-16");
  EXPECT_EQ(RecordCodecUtil::utf16le().name(), "UTF-16LE");
  std::set<std::string> names;
  for (const auto& charset : RecordCodecUtil::further_charsets()) names.insert(charset.name());
  EXPECT_EQ(names.size(), RecordCodecUtil::kFurtherCharsetNames.size());
}

// Readers on other threads always see one of the charsets that was set (run under TSan too).
TEST_F(RecordCodecUtilTest, SwitchesAreSafeWhileOtherThreadsRead) {
  std::vector<std::jthread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        const std::string name = RecordCodecUtil::current().name();
        ASSERT_TRUE(name == "windows-1252" || name == "ISO-8859-1" || name == "UTF-8") << name;
      }
    });
  }
  for (int i = 0; i < 500; ++i) {
    if (i % 2 == 0) {
      RecordCodecUtil::use_charset_a();
    } else {
      RecordCodecUtil::use_charset_b();
    }
  }
}

}  // namespace
}  // namespace pacenet::timing
