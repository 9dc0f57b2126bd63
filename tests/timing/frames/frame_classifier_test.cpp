#include "timing/frames/frame_classifier.h"

#include <gtest/gtest.h>

#include "timing/frame_fixture.h"

namespace pacenet::timing {
namespace {

using frame_test::Bytes;
using frame_test::concat;
using frame_test::Le;
using State = FrameAt::State;

frame_test::Header header(std::uint8_t type, std::uint8_t flags = 0x00,
                          std::array<std::uint8_t, 2> tag = {0x38, 0x00}) {
  return {.type = type, .flags = flags, .tag = tag};
}

TEST(FrameClassifier, TellsKindStateAndSizeAtAPlace) {
  const FrameClassifier classifier(frame_test::identity());
  const Bytes values = frame_test::frame(header(0x3B, 0x00, {0x00, 0x00}), Le().i64(1).i32(0));
  const Bytes update = frame_test::frame(header(0x51), Le().i64(1));
  frame_test::Header other_session = header(0x03);
  other_session.session_id = {1, 2, 3, 4};
  frame_test::Header wrong_source = header(0x52);
  wrong_source.source_tag = {0x00, 0x00, 0x06, 0x00};
  Bytes notice = {0x08, 0x02, 0x38, 0x00};
  notice.insert(notice.end(), frame_test::kSessionId.begin(), frame_test::kSessionId.end());
  notice.insert(notice.end(), frame_test::kMac.begin(), frame_test::kMac.end());
  notice.resize(83, 0x22);

  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t at;
    State state;
    FrameKind kind;
    std::size_t size;
  };
  const Case cases[] = {
      {"whole, behind garbage", concat({Bytes{'x', 'y'}, values}), 2, State::kComplete,
       FrameKind::kValueList, values.size()},
      {"one byte short", Bytes(values.begin(), values.end() - 1), 0, State::kIncomplete,
       FrameKind::kValueList, values.size()},
      {"header not whole", Bytes(values.begin(), values.begin() + 40), 0, State::kIncomplete,
       FrameKind::kValueList, 0},
      {"length out of range", frame_test::header_bytes(header(0x00, 0x80), -1), 0,
       State::kBadLength, FrameKind::kRecordList, 63},
      {"18-byte block not all there", Bytes(update.begin(), update.begin() + 16), 0,
       State::kUndecided, FrameKind::kStatus, 0},
      {"18-byte block", update, 0, State::kComplete, FrameKind::kUpdate51, update.size()},
      {"18-byte block, wrong source tag", frame_test::frame(wrong_source, Le().i64(1)), 0,
       State::kNone, FrameKind::kStatus, 0},
      {"another session", frame_test::frame(other_session, Le().i32(0)), 0, State::kNone,
       FrameKind::kStatus, 0},
      {"unknown type", frame_test::frame(header(0x22, 0x80), Le().i32(0)), 0, State::kNone,
       FrameKind::kStatus, 0},
      {"fewer than 14 bytes", Bytes(values.begin(), values.begin() + 13), 0, State::kUndecided,
       FrameKind::kStatus, 0},
      {"long notice", notice, 0, State::kComplete, FrameKind::kLongNotice, 83},
  };
  for (const auto& c : cases) {
    const FrameAt got = classifier.at(c.bytes, c.at);
    EXPECT_EQ(got.state, c.state) << c.what;
    if (c.state != State::kNone && c.state != State::kUndecided) {
      EXPECT_EQ(got.kind, c.kind) << c.what;
    }
    EXPECT_EQ(got.size, c.size) << c.what;
  }
}

}  // namespace
}  // namespace pacenet::timing
