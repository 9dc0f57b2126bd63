#include "timing/discovery/discovery_reply_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fake_timing_device/discovery_datagrams.h"
#include "timing/bytes/hex_text.h"

namespace pacenet::timing {
namespace {

using tools::discovery::Bytes;
using tools::discovery::Reply;
using tools::discovery::reply_bytes;

const Poco::Net::IPAddress kSender("192.168.7.9");

DiscoveryReplyResult parse(const Bytes& bytes, const Charset& charset = Charset::utf8()) {
  return DiscoveryReplyParser::parse(bytes, kSender, charset);
}

// A 90-byte reply written out by hand: name "T1", address 192.168.1.50, port 51738, no unused
// text, product "X Hub".
Bytes hand_written_reply() {
  return HexText::hex_decode(
      "8E00"                                                    // 0: start, version
      "EEEEEEEEEEEEEEEEEEEE"                                    // 2: skipped
      "02000000"                                                // 12: N = 2
      "5431"                                                    // 16: "T1"
      "EEEE"                                                    // 18: skipped
      "C0A80132"                                                // 20: 192.168.1.50
      "EEEEEEEEEEEEEEEE"                                        // 24: skipped
      "1ACA0000"                                                // 32: port 51738
      "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE"  // 36: 27 skipped
      "EFBE"                                                    // 63: unused 16-bit value
      "EEEEEEEEEEEEEEEEEEEE"                                    // 65: skipped
      "00000000"                                                // 75: M1 = 0
      "EEEE"                                                    // 79: skipped
      "05000000"                                                // 81: M2 = 5
      "5820487562");                                            // 85: "X Hub"
}

TEST(DiscoveryReplyParser, ReadsEveryFieldOfAHandWrittenReply) {
  const Bytes bytes = hand_written_reply();
  ASSERT_EQ(bytes.size(), 90u);
  const auto result = parse(bytes);
  ASSERT_TRUE(result.accepted()) << result.detail;
  EXPECT_FALSE(result.rejection);
  const DiscoveredDevice& device = *result.device;
  EXPECT_EQ(device.sender_address, kSender);
  EXPECT_EQ(device.name, "T1");
  EXPECT_EQ(device.ipv4_address.toString(), "192.168.1.50");
  EXPECT_EQ(device.port, 51738);
  EXPECT_EQ(device.product_text, "X Hub");
  EXPECT_EQ(device.link_kind, LinkKind::kSecondKind);
}

struct RejectionCase {
  std::string label;
  Bytes bytes;
  DiscoveryRejection expected;
};

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(DiscoveryReplyParser, RejectsEachBrokenRuleWithItsReason) {
  const Bytes good = reply_bytes(Reply{});
  const std::vector<RejectionCase> cases{
      {"our own probe", tools::discovery::kProbe, DiscoveryRejection::kOwnProbe},
      {"any 49 bytes, even a reply's", cut(good, 49), DiscoveryRejection::kOwnProbe},
      {"empty", {}, DiscoveryRejection::kBadStart},
      {"first byte", reply_bytes(Reply{.first = 0x8F}), DiscoveryRejection::kBadStart},
      {"second byte", reply_bytes(Reply{.second = 0x01}), DiscoveryRejection::kBadStart},
      {"two bytes 8E 00", {0x8E, 0x00}, DiscoveryRejection::kUnknownPort},
      {"one byte 8E", {0x8E}, DiscoveryRejection::kUnknownPort},
      {"name length 129", reply_bytes(Reply{.name = std::string(129, 'n')}),
       DiscoveryRejection::kNameTooLong},
      {"name length FFFFFFFF", reply_bytes(Reply{.name_length = 0xFFFFFFFF}),
       DiscoveryRejection::kNameTooLong},
      {"name past the end", cut(good, 16 + 3), DiscoveryRejection::kLengthBeyondDatagram},
      {"name length past a short datagram", cut(reply_bytes(Reply{.name_length = 100}), 60),
       DiscoveryRejection::kLengthBeyondDatagram},
      {"unused text past the end", reply_bytes(Reply{.unused_length = 500}),
       DiscoveryRejection::kLengthBeyondDatagram},
      {"unused text length FFFFFFFF", reply_bytes(Reply{.unused_length = 0xFFFFFFFF}),
       DiscoveryRejection::kLengthBeyondDatagram},
      {"product one byte short", cut(good, good.size() - 1),
       DiscoveryRejection::kLengthBeyondDatagram},
      {"product length FFFFFFFF", reply_bytes(Reply{.product_length = 0xFFFFFFFF}),
       DiscoveryRejection::kLengthBeyondDatagram},
      {"port 51675", reply_bytes(Reply{.port = 51675}), DiscoveryRejection::kUnknownPort},
      {"port 0", reply_bytes(Reply{.port = 0}), DiscoveryRejection::kUnknownPort},
      // Only the low 16 bits name a link port: a 16-bit read would accept it.
      {"port 51674 + 65536", reply_bytes(Reply{.port = 51674 + 65536}),
       DiscoveryRejection::kUnknownPort},
      {"empty name", reply_bytes(Reply{.name = ""}), DiscoveryRejection::kEmptyName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = parse(c.bytes);
    EXPECT_FALSE(result.device);
    ASSERT_TRUE(result.rejection);
    EXPECT_EQ(enum_name(*result.rejection), enum_name(c.expected)) << result.detail;
    EXPECT_FALSE(result.detail.empty());
  }
}

TEST(DiscoveryReplyParser, AcceptsTheEdgesOfEachRule) {
  struct Case {
    std::string label;
    Bytes bytes;
    std::string name;
    std::int32_t port;
    std::string product;
    LinkKind kind;
  };
  // Cut right after the port: the later fixed fields read as zeros, so both texts are empty.
  const Bytes up_to_port = cut(reply_bytes(Reply{.name = "Short", .port = 51738}), 16 + 5 + 18);
  Bytes trailing = reply_bytes(Reply{});
  trailing.insert(trailing.end(), {0x01, 0x02, 0x03});
  const std::vector<Case> cases{
      {"name of 128", reply_bytes(Reply{.name = std::string(128, 'n')}), std::string(128, 'n'),
       51674, "Pacenet Gate", LinkKind::kFirstKind},
      {"second first-kind port", reply_bytes(Reply{.port = 51677}), "Finish", 51674, "Pacenet Gate",
       LinkKind::kFirstKind},
      {"ends after the port", up_to_port, "Short", 51738, "", LinkKind::kNotConnectable},
      {"bytes after the product", trailing, "Finish", 51674, "Pacenet Gate", LinkKind::kFirstKind},
      {"empty product", reply_bytes(Reply{.product = ""}), "Finish", 51674, "",
       LinkKind::kNotConnectable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = parse(c.bytes);
    ASSERT_TRUE(result.accepted()) << result.detail;
    EXPECT_EQ(result.device->name, c.name);
    EXPECT_EQ(result.device->port, c.port);
    EXPECT_EQ(result.device->product_text, c.product);
    EXPECT_EQ(result.device->link_kind, c.kind);
    EXPECT_EQ(result.device->ipv4_address.toString(), "10.1.2.3");
  }
}

TEST(DiscoveryReplyParser, LinkKindComesFromTheEndOfTheProductText) {
  const std::vector<std::pair<std::string, LinkKind>> cases{
      {"Pacenet Gate", LinkKind::kFirstKind},
      {"Pacenet Gate Pro", LinkKind::kFirstKind},
      {"Pacenet Hub", LinkKind::kSecondKind},
      {"Pacenet Hub Pro", LinkKind::kSecondKind},
      {"Pacenet Server", LinkKind::kSecondKind},
      {"Pacenet gate", LinkKind::kNotConnectable},  // case counts
      {"Gate", LinkKind::kNotConnectable},          // the suffix includes its space
      {"Pacenet Gate 2", LinkKind::kNotConnectable},
      {"Hub Display", LinkKind::kNotConnectable},
  };
  for (const auto& [product, kind] : cases) {
    SCOPED_TRACE(product);
    const auto result = parse(reply_bytes(Reply{.product = product}));
    ASSERT_TRUE(result.accepted()) << result.detail;
    EXPECT_EQ(result.device->link_kind, kind);
  }
}

TEST(DiscoveryReplyParser, NameIsLatin1WhileTheProductUsesTheGivenCharset) {
  // 0xE9 is "é" in Latin-1; 0x80 is the euro sign in windows-1252 and malformed in UTF-8.
  const Bytes bytes = reply_bytes(Reply{.name = "Caf\xE9", .product = "\x80 Hub"});
  const auto in_1252 = parse(bytes, Charset::for_name("windows-1252"));
  ASSERT_TRUE(in_1252.accepted()) << in_1252.detail;
  EXPECT_EQ(in_1252.device->name, "Caf\xC3\xA9");
  EXPECT_EQ(in_1252.device->product_text, "\xE2\x82\xAC Hub");
  const auto in_utf8 = parse(bytes, Charset::utf8());
  ASSERT_TRUE(in_utf8.accepted());
  EXPECT_EQ(in_utf8.device->name, "Caf\xC3\xA9");
  EXPECT_EQ(in_utf8.device->product_text, "\xEF\xBF\xBD Hub");
}

// Each datagram is copied into a buffer of exactly its size, so AddressSanitizer reports any
// read past its end.
TEST(DiscoveryReplyParser, NeverReadsOutsideTheDatagram) {
  const Bytes good = reply_bytes(Reply{.name = "Hall", .unused_text = "abc", .product = "P Hub"});
  auto check = [](const Bytes& bytes) {
    const auto result = parse(Bytes(bytes));
    EXPECT_NE(result.device.has_value(), result.rejection.has_value());
  };
  for (std::size_t size = 0; size <= good.size(); ++size) check(cut(good, size));
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
      Bytes mutated = good;
      mutated[at] = value;
      check(mutated);
    }
  }
  std::mt19937 random(1234);
  for (int i = 0; i < 2000; ++i) {
    Bytes bytes(random() % 1200);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    if (bytes.size() >= 2 && i % 2 == 0) bytes[0] = 0x8E, bytes[1] = 0x00;
    if (bytes.size() >= 16 && i % 4 == 0) bytes[12] = static_cast<std::uint8_t>(random() % 130);
    if (bytes.size() >= 16 && i % 4 == 0) bytes[13] = bytes[14] = bytes[15] = 0;
    check(bytes);
  }
}

}  // namespace
}  // namespace pacenet::timing
