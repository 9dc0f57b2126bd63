// The acknowledgement and reply frames, byte for byte against frames put together by hand from
// their layouts.

#include <gtest/gtest.h>

#include <string>

#include "timing/frames/command_encoding_exception.h"
#include "timing/frames/empty_ack.h"
#include "timing/frames/module_directory_reply.h"
#include "timing/frames/peer_hello_ack.h"
#include "timing/frames/startup_announcement.h"
#include "timing/outgoing_fixture.h"

namespace pacenet::timing {
namespace {

using outgoing_test::Bytes;
using outgoing_test::kLocalMac;
using outgoing_test::kPeerId;
using outgoing_test::kPeerMac;
using outgoing_test::kSessionId;
using outgoing_test::Le;
using outgoing_test::raw;

TEST(AcknowledgementFramesTest, EmptyAckIsA63ByteFrameWithAnEmptyPayload) {
  const Bytes expected = Le().raw(raw({0x00, 0x10, 0x00, 0x00}))
                             .raw(raw(kPeerId))
                             .raw(raw(kPeerMac))
                             .zeros(4)
                             .raw(raw(kSessionId))
                             .raw(raw(kLocalMac))
                             .raw(raw({0x00, 0x00, 0x06, 0x56, 0x00, 0x04}))
                             .zeros(29);
  ASSERT_EQ(expected.size(), 63u);
  EXPECT_EQ(EmptyAck(outgoing_test::address()).encode(), expected);
}

TEST(AcknowledgementFramesTest, ModuleDirectoryReplyIsA283ByteFrameListingSixModules) {
  struct Module {
    std::uint16_t code;
    std::string name;
    std::size_t layout_length;
  };
  const Module modules[] = {
      {0x0038, "relay.nexus", 11},           {0x0043, "relay.local.app.feed", 20},
      {0x0106, "relay.results.monitor", 21}, {0x0108, "relay.diag.service", 18},
      {0x0205, "relay.track.simulator", 21}, {0x0208, "relay.announcers", 16},
  };
  Le directory;
  directory.u8(0x16).i32(6);
  for (const auto& m : modules) {
    ASSERT_EQ(m.name.size(), m.layout_length) << m.name;
    directory.i16(m.code).text(m.name).u8(0x01).zeros(7);
  }
  directory.zeros(4);
  ASSERT_EQ(directory.bytes().size(), 200u);

  const Bytes expected = Le().raw(raw({0x11, 0x10, 0x00, 0x00}))
                             .raw(raw(kPeerId))
                             .raw(raw(kPeerMac))
                             .zeros(4)
                             .raw(raw(kSessionId))
                             .raw(raw(kLocalMac))
                             .zeros(5)
                             .u8(0x05)
                             .zeros(25)
                             .raw(raw({0xDC, 0x00, 0x00, 0x00}))
                             .raw(raw(kLocalMac))
                             .zeros(2)
                             .raw(raw({0x0A, 0x00, 0x0F, 0xAF, 0x01, 0x00, 0x00, 0x00}))
                             .raw(raw(kSessionId))
                             .raw(directory.bytes());
  ASSERT_EQ(expected.size(), 283u);
  EXPECT_EQ(ModuleDirectoryReply(outgoing_test::address()).encode(), expected);
}

TEST(AcknowledgementFramesTest, StartupAnnouncementCarriesTheVariantOfItsKindAndTheCutName) {
  struct Case {
    const char* what;
    LinkKind kind;
    Charset charset;
    std::string name;
    std::uint8_t variant;
    Bytes name_bytes;  // before the zero padding
  };
  const std::string forty(40, 'n');
  const std::string e_acute = "\xC3\xA9";
  std::string thirty_one_e;
  for (int i = 0; i < 31; ++i) thirty_one_e += e_acute;
  const Case cases[] = {
      {"first kind", LinkKind::kFirstKind, Charset::utf8(), "PacenetRelay", 0x06,
       Le().raw(std::string("PacenetRelay"))},
      {"second kind", LinkKind::kSecondKind, Charset::utf8(), "x", 0x16, Bytes{'x'}},
      {"no session kind", LinkKind::kNotConnectable, Charset::utf8(), "x", 0x16, Bytes{'x'}},
      {"cut to 31 characters", LinkKind::kFirstKind, Charset::utf8(), forty, 0x06, Bytes(31, 'n')},
      {"31 characters in one byte each", LinkKind::kFirstKind, Charset::iso_8859_1(),
       thirty_one_e + "tail", 0x06, Bytes(31, 0xE9)},
      {"two-byte characters that fit", LinkKind::kFirstKind, Charset::utf8(), "Z" + e_acute, 0x06,
       Bytes{'Z', 0xC3, 0xA9}},
      {"empty", LinkKind::kSecondKind, Charset::utf8(), "", 0x16, Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes field = c.name_bytes;
    field.resize(32, 0x00);
    const Bytes expected =
        Le().raw(raw({0x00, 0x00, 0x01, 0x04, c.variant, 0x03, 0x00, 0x00, 0x00}))
            .raw(raw(kSessionId))
            .zeros(2)
            .raw(raw(kLocalMac))
            .raw(field);
    ASSERT_EQ(expected.size(), 53u);
    const StartupAnnouncement announcement(outgoing_test::local_identity(), c.kind, c.charset,
                                           c.name);
    EXPECT_EQ(announcement.encode(), expected);
  }
}

TEST(AcknowledgementFramesTest, StartupAnnouncementRefusesANameThatLeavesNoZeroInItsField) {
  struct Case {
    const char* what;
    Charset charset;
    std::string name;
  };
  std::string sixteen_e;
  for (int i = 0; i < 16; ++i) sixteen_e += "\xC3\xA9";
  const Case cases[] = {
      {"16 two-byte characters", Charset::utf8(), sixteen_e},
      {"31 characters of two bytes", Charset::utf16le(), std::string(31, 'a')},
      {"16 characters of two bytes", Charset::utf16(), std::string(16, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      StartupAnnouncement(outgoing_test::local_identity(), LinkKind::kFirstKind, c.charset, c.name);
      ADD_FAILURE() << "built";
    } catch (const CommandEncodingException& e) {
      EXPECT_EQ(e.message_name(), "StartupAnnouncement");
      EXPECT_EQ(e.field(), "name");
    }
  }
  // 15 two-byte characters, 30 bytes, fit.
  EXPECT_NO_THROW(StartupAnnouncement(outgoing_test::local_identity(), LinkKind::kFirstKind,
                                      Charset::utf16le(), std::string(15, 'a')));
}

TEST(AcknowledgementFramesTest, PeerHelloAckNamesThePeerAndIdentifiesTheRelay) {
  struct Case {
    const char* what;
    Charset charset;
    std::string peer_name;
    Bytes greeting;
  };
  const Case cases[] = {
      {"UTF-8", Charset::utf8(), "Timer-Nord", Le().text("hello Timer-Nord")},
      {"ISO-8859-1", Charset::iso_8859_1(), "Z\xC3\xBCrich",
       Le().i32(12).raw(std::string("hello Z")).raw(raw({0xFC})).raw(std::string("rich"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes expected =
        Le().raw(raw({0x3A, 0x00, 0x00, 0x00}))
            .raw(raw(kPeerId))
            .raw(raw(kPeerMac))
            .zeros(45)
            .raw(raw({0x01, 0x00, 0x00, 0x00}))
            .zeros(10)
            .raw(raw({0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}))
            .raw(c.greeting)
            .raw(raw({0x64, 0x6C, 0x05, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}))
            .text("PacenetRelay")
            .text("192.168.1.5");
    EXPECT_EQ(PeerHelloAck(outgoing_test::address(), c.peer_name, c.charset).encode(), expected);
  }
}

TEST(AcknowledgementFramesTest, PeerHelloAckRefusesAPeerNameBeyondItsLimit) {
  EXPECT_NO_THROW(PeerHelloAck(outgoing_test::address(), std::string(1024, 'h'), Charset::utf8()));
  EXPECT_THROW(PeerHelloAck(outgoing_test::address(), std::string(1025, 'h'), Charset::utf8()),
               CommandEncodingException);
}

}  // namespace
}  // namespace pacenet::timing
