#pragma once
// RecordCodecUtil: the process-wide codec charset, in which the texts of link frames are encoded
// and decoded, and the fixed standard charsets that the codecs use besides it. The codec charset
// is UTF-8 at start; device discovery switches it when it recognises a device, and decoders and
// parsers copy it when they are made, so a switch applies to the sessions made afterwards.
//
// The two switch targets are single-byte charsets that map every byte, so no text from a device
// is ever lost to replacement characters:
// - use_charset_b (ISO-8859-1) for any accepted device: the byte value is the code point, the
//   safe reading while nothing more is known of the device's text encoding;
// - use_charset_a (windows-1252) for a device of the first kind, whose texts come from a Windows
//   program: it agrees with ISO-8859-1 on A0..FF and adds the euro sign, dashes and typographic
//   quotes at 80..9F, which ISO-8859-1 would turn into control characters.
//
// Thread-safety: every operation is safe from any thread.

#include <array>
#include <string_view>

#include "timing/bytes/charset.h"
#include "timing/model/link_kind.h"

namespace pacenet::timing {

class RecordCodecUtil final {
 public:
  RecordCodecUtil() = delete;

  static constexpr std::string_view kLoggerName = "timing.codec";
  static constexpr std::string_view kCharsetAName = "windows-1252";
  static constexpr std::string_view kCharsetBName = "ISO-8859-1";
  // Code pages met in the texts of European timing installations, for codecs that need one
  // beyond the codec charset.
  static constexpr std::array<std::string_view, 5> kFurtherCharsetNames{
      "windows-1252", "windows-1250", "windows-1251", "ISO-8859-2", "ISO-8859-15"};

  // The codec charset now.
  static Charset current();
  // Makes `charset` the codec charset (start-up configuration and tests).
  static void set_current(const Charset& charset);
  // Make kCharsetAName / kCharsetBName the codec charset; each logs the new name at debug level.
  static void use_charset_a();
  static void use_charset_b();
  // The charset that discovery makes the codec charset for a device of `kind`: kCharsetAName for
  // the first kind, kCharsetBName otherwise. Sessions use it for their kind from the start.
  static Charset charset_for(LinkKind kind);

  static Charset iso_8859_1();
  static Charset utf16();
  static Charset utf16le();
  // The charsets of kFurtherCharsetNames, in that order.
  static const std::array<Charset, 5>& further_charsets();
};

}  // namespace pacenet::timing
