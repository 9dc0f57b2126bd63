#include "timing/frames/beacon_frame_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::concat;
using frame_test::Le;

constexpr std::int64_t kNoTime = 0x7FFFFFFFFFFFFFFF;

frame_test::Header status_header(std::array<std::uint8_t, 4> version = {6, 86, 0, 4}) {
  return {.type = 0x03, .flags = 0x00, .tag = {0x38, 0x00}, .version = version};
}

Bytes padded(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

Bytes status_payload() {
  Le le;
  le.i32(0x11111111);
  // first group: three lists
  le.i32(2).text("model").text("T9").text("serial").text("A-1").raw(Bytes(11, 0xEE));
  le.i32(0).raw(Bytes(11, 0xEE));
  le.i32(1).text("model").text("T10").raw(Bytes(11, 0xEE));
  // second group: one channel
  le.i32(1).i32(3).u8(0xEE).u8(2).text("Start").raw(Bytes(17, 0xEE)).i32(-9);
  le.raw(Bytes(25, 0xEE)).text("gate");
  // third group: one unit block
  Bytes name = padded(Bytes{'U', 'n', 'i', 't', ' ', '7', 0, 'X'}, 32);
  le.i32(1).raw(padded(concat({Le().i32(7).u8(1).u8(2).i16(5000).i64(kNoTime), name}), 128));
  // fourth group
  le.i32(4).text("Main").raw(Bytes(10, 0xEE)).i16(51674).u8(3).raw(Bytes(12, 0xEE));
  le.text("Hall").i32(-1);
  // fifth group: two slot blocks
  le.i32(2);
  le.raw(padded(Le().i16(1).u8(4).u8(0xEE).i32(77).i64(123).text("L1"), 128));
  le.raw(padded(Le().i16(2).u8(0).u8(0).i32(0).i64(kNoTime).text(""), 128));
  return le;
}

class BeaconFrameParserTest : public ::testing::Test {
 protected:
  BeaconFrameParserTest() { parser_.set_local_identity(frame_test::identity()); }

  runtime::ManualClock clock_{1'700'000'123'456};
  BeaconFrameParser parser_{Charset::utf8(), LinkKind::kSecondKind, clock_};
  ByteAccumulator accumulator_;
};

TEST_F(BeaconFrameParserTest, DecodesVersionKindAndTheFiveGroups) {
  accumulator_.write(frame_test::frame(status_header(), status_payload()));
  const auto status = frame_test::message_as<StatusMessage>(parser_.parse(accumulator_));
  EXPECT_TRUE(accumulator_.empty());
  EXPECT_EQ(status.version.to_string(), "6.86.0.4");
  EXPECT_EQ(status.link_kind, LinkKind::kSecondKind);
  EXPECT_EQ(status.first_group.created_at_ms, 1'700'000'123'456);

  const FlatStringMap<StatusPair> entries{
      {"entry.0", {"model", "T9"}}, {"entry.1", {"serial", "A-1"}}, {"entry.2", {"model", "T10"}}};
  EXPECT_EQ(status.first_group.entries, entries);
  EXPECT_EQ(status.device_properties,
            (PropertyMap{{"model", std::string("T10")}, {"serial", std::string("A-1")}}));
  EXPECT_EQ(status.channel_properties, (PropertyMap{{"channel.3.state", std::int64_t{2}},
                                                    {"channel.3.name", std::string("Start")},
                                                    {"channel.3.value", std::int64_t{-9}},
                                                    {"channel.3.detail", std::string("gate")}}));
  EXPECT_EQ(status.unit_properties, (PropertyMap{{"unit.7.kind", std::int64_t{1}},
                                                 {"unit.7.state", std::int64_t{2}},
                                                 {"unit.7.port", std::int64_t{5000}},
                                                 {"unit.7.name", std::string("Unit 7")}}));
  EXPECT_EQ(status.system_properties, (PropertyMap{{"system.mode", std::int64_t{4}},
                                                   {"system.name", std::string("Main")},
                                                   {"system.port", std::int64_t{51674}},
                                                   {"system.level", std::int64_t{3}},
                                                   {"system.location", std::string("Hall")},
                                                   {"system.flags", std::int64_t{-1}}}));
  EXPECT_EQ(status.slot_properties, (PropertyMap{{"slot.1.state", std::int64_t{4}},
                                                 {"slot.1.value", std::int64_t{77}},
                                                 {"slot.1.time", std::int64_t{123}},
                                                 {"slot.1.label", std::string("L1")},
                                                 {"slot.2.state", std::int64_t{0}},
                                                 {"slot.2.value", std::int64_t{0}},
                                                 {"slot.2.label", std::string("")}}));
}

TEST_F(BeaconFrameParserTest, VersionsComparePartByPart) {
  accumulator_.write(frame_test::frame(status_header({1, 10, 0, 0}), status_payload()));
  const auto newer = frame_test::message_as<StatusMessage>(parser_.parse(accumulator_)).version;
  accumulator_.write(frame_test::frame(status_header({2, 0, 0, 0}), status_payload()));
  const auto older_looking =
      frame_test::message_as<StatusMessage>(parser_.parse(accumulator_)).version;
  EXPECT_LT(newer, older_looking) << "1.10 is below 2.0 however the parts are weighted";
  EXPECT_EQ(newer, DottedVersion::parse("1.10"));
}

TEST_F(BeaconFrameParserTest, TwoFramesComeOneByOneInOrderAndTheVersionIsLoggedOnce) {
  frame_test::LoggerLevel level("timing.frame.status", Poco::Message::PRIO_INFORMATION);
  pacenet::test::CapturedLog log("timing.frame.status");
  accumulator_.write(concat({frame_test::frame(status_header({6, 86, 0, 4}), status_payload()),
                             frame_test::frame(status_header({7, 0, 0, 1}), status_payload())}));
  EXPECT_EQ(frame_test::message_as<StatusMessage>(parser_.parse(accumulator_)).version.to_string(),
            "6.86.0.4");
  EXPECT_EQ(frame_test::message_as<StatusMessage>(parser_.parse(accumulator_)).version.to_string(),
            "7.0.0.1");
  EXPECT_EQ(parser_.parse(accumulator_), std::nullopt);
  const auto lines = log.texts(Poco::Message::PRIO_INFORMATION, "version");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("6.86.0.4"), std::string::npos);
}

// A payload whose first group holds `keys` as pairs, the value of pair n being "v<n>", split
// over the three lists as given by `split` (the first two lists' counts), the other groups empty.
Bytes pairs_payload(const std::vector<std::string>& keys, std::size_t first, std::size_t second) {
  Le le;
  le.i32(0);
  const std::size_t counts[] = {first, second, keys.size() - first - second};
  std::size_t n = 0;
  for (const std::size_t count : counts) {
    le.i32(static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i, ++n) le.text(keys[n]).text("v" + std::to_string(n));
    le.raw(Bytes(11, 0xEE));
  }
  le.i32(0).i32(0);
  le.i32(0).text("").raw(Bytes(10, 0)).i16(0).u8(0).raw(Bytes(12, 0)).text("").i32(0);
  le.i32(0);
  return le;
}

TEST_F(BeaconFrameParserTest, ARepeatedDeviceKeyKeepsItsLastValueHoweverManyPairsCome) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::size_t first, second;
  };
  const Case cases[] = {
      {"repeats across the lists", {"model", "serial", "model", "model"}, 1, 2},
      {"repeats within one list", {"b", "a", "b", "c", "a"}, 5, 0},
      {"a repeat after many keys",
       {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k3", "k0", "k10", "k3"},
       4,
       6},
      {"many repeats of few keys",
       {"x", "y", "x", "y", "x", "y", "x", "y", "x", "y", "x", "y", "z"},
       0,
       12},
  };
  for (const auto& c : cases) {
    // The later pair replaces the earlier one; entry.<n> keeps every pair.
    std::map<std::string, std::string> last;
    for (std::size_t n = 0; n < c.keys.size(); ++n) last[c.keys[n]] = "v" + std::to_string(n);
    PropertyMap expected_device;
    for (const auto& [key, value] : last) expected_device.insert_or_assign(key, value);

    accumulator_.write(
        frame_test::frame(status_header(), pairs_payload(c.keys, c.first, c.second)));
    const auto status = frame_test::message_as<StatusMessage>(parser_.parse(accumulator_));
    EXPECT_EQ(status.device_properties, expected_device) << c.what;
    ASSERT_EQ(status.first_group.entries.size(), c.keys.size()) << c.what;
    for (std::size_t n = 0; n < c.keys.size(); ++n) {
      const StatusPair expected_pair{c.keys[n], "v" + std::to_string(n)};
      EXPECT_EQ(status.first_group.entries.at("entry." + std::to_string(n)), expected_pair)
          << c.what << " " << n;
    }
  }
}

TEST_F(BeaconFrameParserTest, FramesReadTheClockEachUnlessTheyAreToShareOneReading) {
  const Bytes frame = frame_test::frame(status_header(), status_payload());
  const auto next_time = [&] {
    accumulator_.write(frame);
    return frame_test::message_as<StatusMessage>(parser_.parse(accumulator_))
        .first_group.created_at_ms;
  };
  const auto read_time = [&] {
    return frame_test::message_as<StatusMessage>(parser_.read_frame(frame))
        .first_group.created_at_ms;
  };
  EXPECT_EQ(next_time(), 1'700'000'123'456);
  clock_.advance(runtime::Millis(5));
  EXPECT_EQ(next_time(), 1'700'000'123'461) << "each frame reads the clock by default";

  parser_.share_clock_reading();
  clock_.advance(runtime::Millis(10));
  EXPECT_EQ(read_time(), 1'700'000'123'471) << "the first shared reading is taken when decoded";
  clock_.advance(runtime::Millis(10));
  EXPECT_EQ(next_time(), 1'700'000'123'471);
  EXPECT_EQ(read_time(), 1'700'000'123'471);

  parser_.share_clock_reading();
  EXPECT_EQ(next_time(), 1'700'000'123'481) << "a new share takes a new reading";
}

TEST_F(BeaconFrameParserTest, PayloadShorterThanItsGroupsFailsAfterTheCut) {
  const Bytes whole = status_payload();
  const Bytes after{0x01, 0x02, 0x03};
  const std::pair<std::size_t, FrameFault> cases[] = {
      {0, FrameFault::kShortPayload},
      {40, FrameFault::kShortPayload},
      {whole.size() - 1, FrameFault::kBadCount},  // the last 128-byte block is one byte short
  };
  for (const auto& [size, fault] : cases) {
    accumulator_.reset();
    accumulator_.write(concat(
        {frame_test::frame(status_header(), Bytes(whole.begin(), whole.begin() + size)), after}));
    const auto failure = frame_test::frame_failure([&] { parser_.parse(accumulator_); });
    ASSERT_TRUE(failure) << size;
    EXPECT_EQ(failure->frame_type(), 0x03);
    EXPECT_EQ(failure->fault(), fault) << size;
    EXPECT_EQ(frame_test::contents(accumulator_), after) << size;
  }
}

}  // namespace
}  // namespace pacenet::timing
