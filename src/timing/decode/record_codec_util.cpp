#include "timing/decode/record_codec_util.h"

#include <Poco/Logger.h>

#include <mutex>
#include <string>

#include "runtime/logging.h"

namespace pacenet::timing {
namespace {

struct CodecState {
  std::mutex mutex;
  Charset charset = Charset::utf8();  // guarded by mutex
};

CodecState& state() {
  static CodecState instance;
  return instance;
}

void switch_to(std::string_view name) {
  const Charset charset = Charset::for_name(name);
  RecordCodecUtil::set_current(charset);
  runtime::get_logger(RecordCodecUtil::kLoggerName)
      .debug("Codec charset switched to " + charset.name());
}

}  // namespace

Charset RecordCodecUtil::current() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.charset;
}

void RecordCodecUtil::set_current(const Charset& charset) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.charset = charset;
}

Charset RecordCodecUtil::charset_for(LinkKind kind) {
  static const Charset a = Charset::for_name(kCharsetAName);
  static const Charset b = Charset::for_name(kCharsetBName);
  return kind == LinkKind::kFirstKind ? a : b;
}

void RecordCodecUtil::use_charset_a() { switch_to(kCharsetAName); }

void RecordCodecUtil::use_charset_b() { switch_to(kCharsetBName); }

Charset RecordCodecUtil::iso_8859_1() { return Charset::iso_8859_1(); }

Charset RecordCodecUtil::utf16() { return Charset::utf16(); }

Charset RecordCodecUtil::utf16le() { return Charset::utf16le(); }

const std::array<Charset, 5>& RecordCodecUtil::further_charsets() {
  static const std::array<Charset, 5> charsets{
      Charset::for_name(kFurtherCharsetNames[0]), Charset::for_name(kFurtherCharsetNames[1]),
      Charset::for_name(kFurtherCharsetNames[2]), Charset::for_name(kFurtherCharsetNames[3]),
      Charset::for_name(kFurtherCharsetNames[4])};
  return charsets;
}

}  // namespace pacenet::timing
