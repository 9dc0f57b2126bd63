/*
 * Checks Charset, which converts between UTF-8 text held in std::string and bytes in a named
 * encoding. Instances come from fixed factories or from a lookup by name, and both routes must
 * give equal objects for the same charset. Neither direction rejects bad input: decoding puts
 * U+FFFD in its place, and encoding writes a replacement such as '?'. The tables cover round
 * trips, malformed input and byte order marks, and the last test runs the lookup from several
 * threads at once.
 */
#include "timing/bytes/charset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace pacenet::timing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
const std::string kEuro = "\xE2\x82\xAC";         // U+20AC
const std::string kGrin = "\xF0\x9F\x98\x80";     // U+1F600, outside the 16-bit range

// One pair checked both ways: encoding the text must give the bytes, and decoding the bytes must
// give the text.
struct RoundTrip {
  const char* label;
  Charset charset;
  std::string text;
  Bytes bytes;
};

TEST(Charset, EncodesAndDecodesBackToTheSameText) {
  // U+1F600 needs a surrogate pair in UTF-16. Subtracting 0x10000 leaves 0xF600, whose upper ten
  // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00. The nul case passes a length to
  // std::string, because a plain literal would end at the nul and come out empty.
  const RoundTrip cases[] = {
      {"UTF-8",
       Charset::utf8(),
       "a\xC3\xA9" + kEuro + kGrin,
       {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}},
      {"ISO-8859-1", Charset::iso_8859_1(), "a\xC3\xA9\xC3\xBF", {'a', 0xE9, 0xFF}},
      {"UTF-16 is big-endian", Charset::utf16(), "A" + kEuro, {0x00, 0x41, 0x20, 0xAC}},
      {"UTF-16 pair", Charset::utf16(), kGrin, {0xD8, 0x3D, 0xDE, 0x00}},
      {"UTF-16LE", Charset::utf16le(), "A" + kEuro, {0x41, 0x00, 0xAC, 0x20}},
      {"UTF-16LE pair", Charset::utf16le(), kGrin, {0x3D, 0xD8, 0x00, 0xDE}},
      {"UTF-16LE nul", Charset::utf16le(), std::string("\0", 1), {0x00, 0x00}},
      {"windows-1252", Charset::for_name("windows-1252"), kEuro + "\xC3\xA9", {0x80, 0xE9}},
      {"ISO-8859-15", Charset::for_name("ISO-8859-15"), kEuro, {0xA4}},
      {"UTF-32", Charset::for_name("UTF-32"), kGrin, {0x00, 0x01, 0xF6, 0x00}},
      {"UTF-32LE", Charset::for_name("UTF-32LE"), "A", {0x41, 0x00, 0x00, 0x00}},
      {"empty", Charset::utf16le(), "", {}},
  };
  for (const RoundTrip& c : cases) {
    EXPECT_EQ(c.charset.encode(c.text), c.bytes) << c.label;
    EXPECT_EQ(c.charset.decode(c.bytes), c.text) << c.label;
  }
}

struct Decoding {
  const char* label;
  Charset charset;
  Bytes bytes;
  std::string text;
};

// Malformed input becomes U+FFFD, one per unit, and never takes a valid character with it.
TEST(Charset, DecodingReplacesMalformedInput) {
  const std::string r = kReplacement;
  // A unit is one byte in UTF-8, so the cut-off E2 82 gives two replacements and the encoded
  // surrogate ED A0 80 gives three. In UTF-16 it is one 16-bit code, or the odd byte at the end.
  // After E2 or a high surrogate, the 'A' that follows does not continue the sequence and must
  // survive.
  const Decoding cases[] = {
      {"stray continuation", Charset::utf8(), {'a', 0x80, 'b'}, "a" + r + "b"},
      {"lead byte before ascii", Charset::utf8(), {0xE2, 'A', 'B'}, r + "AB"},
      {"truncated at end", Charset::utf8(), {'a', 0xE2, 0x82}, "a" + r + r},
      {"overlong", Charset::utf8(), {0xC0, 0xAF}, r + r},
      {"encoded surrogate", Charset::utf8(), {0xED, 0xA0, 0x80}, r + r + r},
      {"byte FF", Charset::utf8(), {0xFF, 'z'}, r + "z"},
      {"odd UTF-16 byte", Charset::utf16(), {0x00, 0x41, 0x00}, "A" + r},
      {"lone low surrogate", Charset::utf16(), {0xDC, 0x00, 0x00, 0x41}, r + "A"},
      {"high surrogate then ascii", Charset::utf16(), {0xD8, 0x3D, 0x00, 0x41}, r + "A"},
      {"high surrogate at end", Charset::utf16le(), {0x41, 0x00, 0x3D, 0xD8}, "A" + r},
      {"UTF-32 above U+10FFFF", Charset::for_name("UTF-32BE"), {0x00, 0x11, 0x00, 0x00}, r},
      {"unmapped ISO-8859-3 byte", Charset::for_name("ISO-8859-3"), {0xA5, 'a'}, r + "a"},
      {"US-ASCII high byte", Charset::for_name("US-ASCII"), {'a', 0xC3}, "a" + r},
  };
  for (const Decoding& c : cases) {
    EXPECT_EQ(c.charset.decode(c.bytes), c.text) << c.label;
  }
}

TEST(Charset, Utf16FollowsAByteOrderMark) {
  // UTF-16 and UTF-32 use a leading mark to choose the order and drop it from the text. UTF-16LE
  // already fixes the order, so there the mark decodes to U+FEFF, which is EF BB BF. That literal
  // is split before the "A", since A is a hex digit and would be taken into the escape.
  const Decoding cases[] = {
      {"big-endian mark", Charset::utf16(), {0xFE, 0xFF, 0x00, 0x41}, "A"},
      {"little-endian mark", Charset::utf16(), {0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20}, "A" + kEuro},
      {"no mark", Charset::utf16(), {0x00, 0x41}, "A"},
      {"only a mark", Charset::utf16(), {0xFF, 0xFE}, ""},
      {"UTF-16LE keeps the mark as a character",
       Charset::utf16le(),
       {0xFF, 0xFE, 0x41, 0x00},
       "\xEF\xBB\xBF"
       "A"},
      {"UTF-32 little-endian mark",
       Charset::for_name("UTF-32"),
       {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00},
       "A"},
  };
  for (const Decoding& c : cases) {
    EXPECT_EQ(c.charset.decode(c.bytes), c.text) << c.label;
  }
  EXPECT_EQ(Charset::utf16().encode("A"), (Bytes{0x00, 0x41})) << "encoding writes no mark";
}

TEST(Charset, EncodingReplacesWhatCannotBeWritten) {
  // The euro sign takes three bytes in UTF-8 but is one character, so it becomes a single '?'.
  EXPECT_EQ(Charset::iso_8859_1().encode("a" + kEuro + "b"), (Bytes{'a', '?', 'b'}));
  EXPECT_EQ(Charset::iso_8859_1().encode("a\xFF"
                                         "b"),
            (Bytes{'a', '?', 'b'}))
      << "a malformed UTF-8 byte";
  // Two malformed bytes give two replacements. UTF-8 can express U+FFFD itself, so no '?' is
  // needed.
  EXPECT_EQ(Charset::utf8().encode("a\xE2\x82"), (Bytes{'a', 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}));
  // The replacement U+FFFD is written low byte first, like any other character in this charset.
  EXPECT_EQ(Charset::utf16le().encode("\x80"), (Bytes{0xFD, 0xFF}));
  EXPECT_EQ(Charset::for_name("US-ASCII").encode("\xC3\xA9"), (Bytes{'?'}));
}

TEST(Charset, DoubleByteCharset) {
  const Charset charset = Charset::for_name("Shift_JIS");
  const std::string hiragana_a = "\xE3\x81\x82";  // U+3042
  EXPECT_EQ(charset.encode("x" + hiragana_a), (Bytes{'x', 0x82, 0xA0}));
  EXPECT_EQ(charset.decode(Bytes{'x', 0x82, 0xA0}), "x" + hiragana_a);
  // 82 opens a two-byte character, so on its own at the end it is replaced while the 'x' before it
  // stays.
  EXPECT_EQ(charset.decode(Bytes{'x', 0x82}), "x" + kReplacement) << "a truncated pair";
}

TEST(Charset, ForNameFindsCanonicalCharsets) {
  // Lookup ignores case and accepts aliases, but name() reports the canonical spelling whichever
  // name was used.
  const std::pair<const char*, const char*> names[] = {
      {"UTF-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"latin1", "ISO-8859-1"},
      {"iso-8859-1", "ISO-8859-1"},
      {"utf-16", "UTF-16"},
      {"UTF-16LE", "UTF-16LE"},
      {"utf16le", "UTF-16LE"},
      {"UTF-16BE", "UTF-16BE"},
      {"cp1252", "windows-1252"},
      {"ISO-8859-2", "ISO-8859-2"},
      {"windows-1251", "windows-1251"},
  };
  for (const auto& [name, canonical] : names) {
    EXPECT_EQ(Charset::for_name(name).name(), canonical) << name;
  }
  EXPECT_EQ(Charset::for_name("utf-16"), Charset::utf16());
  EXPECT_EQ(Charset::for_name("UTF-16").decode(Bytes{0x00, 0x41}), "A")
      << "big-endian without a mark, whatever the host's order";
  EXPECT_EQ(Charset::for_name("UTF-32").decode(Bytes{0x00, 0x00, 0x00, 0x41}), "A");
  EXPECT_EQ(Charset::utf8(), Charset::for_name("utf-8"));
  // The two differ in byte order and in how they treat a mark, so they must not compare equal.
  EXPECT_FALSE(Charset::utf16() == Charset::utf16le());
}

TEST(Charset, ForNameRejectsUnknownNames) {
  // The message has to quote the name as given, so the empty name must show up as a pair of
  // quotes.
  for (const char* name : {"no-such-charset", "", "UTF-7x"}) {
    EXPECT_THAT([&] { Charset::for_name(name); },
                ThrowsMessage<std::invalid_argument>(HasSubstr("\"" + std::string(name) + "\"")))
        << name;
  }
}

TEST(Charset, ForNameFromManyThreadsAtOnce) {
  // Sized before the threads start: each one writes only its own element, and the vector never
  // reallocates under them.
  std::vector<std::string> decoded(8);
  {
    // A jthread joins when destroyed, so leaving this block waits for all of them before the
    // results are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      threads.emplace_back(
          [&decoded, i] { decoded[i] = Charset::for_name("ISO-8859-15").decode(Bytes{0xA4}); });
    }
  }
  for (const std::string& text : decoded) EXPECT_EQ(text, kEuro);
}

}  // namespace
}  // namespace pacenet::timing
