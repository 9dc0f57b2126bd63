#include "timing/bytes/charset.h"

#include <Poco/Encodings.h>
#include <Poco/Latin1Encoding.h>
#include <Poco/TextEncoding.h>
#include <Poco/UTF16Encoding.h>
#include <Poco/UTF32Encoding.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace pacenet::timing {

// Poco's own TextConverter is not used: after a malformed lead byte it drops the bytes that lead
// claimed (valid characters among them), and it passes lone UTF-16 surrogates on into invalid
// UTF-8. The loop below asks the encodings for one character at a time instead.
struct Charset::Table {
  std::string name;
  Poco::TextEncoding::Ptr encoding;
  // Bytes skipped after malformed input, so a multi-byte encoding stays aligned to its units.
  std::size_t unit = 1;
  // Charsets that honour a byte-order mark on decoding: the mark of `encoding`'s own order, and
  // the encoding and mark of the other order. Empty for all others.
  std::vector<std::uint8_t> own_mark;
  Poco::TextEncoding::Ptr swapped;
  std::vector<std::uint8_t> swapped_mark;
  // Whether every byte below 0x80 is on its own the character of that code (most texts on the
  // link are ASCII, and then need no decoding).
  bool ascii_as_is = false;
};

namespace {

constexpr int kReplacement = 0xFFFD;

using Table = Charset::Table;
using TablePtr = std::shared_ptr<const Table>;

bool is_scalar_value(int code_point) {
  return code_point >= 0 && code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

// Calls `emit` with each code point that `encoding` reads from `bytes`, and with U+FFFD for each
// malformed or unmappable unit.
template <typename Emit>
void for_each_code_point(const Poco::TextEncoding& encoding, std::size_t unit,
                         std::span<const std::uint8_t> bytes, Emit&& emit) {
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    const int available =
        static_cast<int>(std::min<std::size_t>(size - at, Poco::TextEncoding::MAX_SEQUENCE_LENGTH));
    int length = 1;
    int code_point = encoding.queryConvert(bytes.data() + at, length);
    // A result of -n asks for n bytes; stop when they are not there or the ask does not grow.
    while (code_point < -1 && -code_point > length && -code_point <= available) {
      length = -code_point;
      code_point = encoding.queryConvert(bytes.data() + at, length);
    }
    if (is_scalar_value(code_point)) {
      emit(code_point);
      at += static_cast<std::size_t>(length);
    } else {
      emit(kReplacement);
      at += std::min(unit, size - at);
    }
  }
}

void append_utf8(std::string& out, int code_point) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool starts_with(std::span<const std::uint8_t> bytes, const std::vector<std::uint8_t>& prefix) {
  return !prefix.empty() && bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

void register_extra_encodings_once() {
  static const bool registered = [] {
    Poco::registerExtraEncodings();
    return true;
  }();
  (void)registered;
}

const Poco::UTF8Encoding& utf8_encoding() {
  static const Poco::UTF8Encoding encoding;
  return encoding;
}

bool reads_ascii_as_is(const Poco::TextEncoding& encoding, std::size_t unit) {
  if (unit != 1) return false;
  for (int c = 0; c < 0x80; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    if (encoding.queryConvert(&byte, 1) != c) return false;
  }
  return true;
}

std::shared_ptr<Table> table_for(std::string name, Poco::TextEncoding::Ptr encoding,
                                 std::size_t unit = 1) {
  auto table = std::make_shared<Table>();
  table->name = std::move(name);
  table->encoding = std::move(encoding);
  table->unit = unit;
  table->ascii_as_is = reads_ascii_as_is(*table->encoding, unit);
  return table;
}

TablePtr make_table(std::string name, Poco::TextEncoding* encoding, std::size_t unit = 1) {
  return table_for(std::move(name), Poco::TextEncoding::Ptr(encoding), unit);
}

TablePtr make_marked_table(std::string name, Poco::TextEncoding* big, Poco::TextEncoding* little,
                           std::size_t unit, std::vector<std::uint8_t> big_mark) {
  auto table = std::make_shared<Table>();
  table->name = std::move(name);
  table->encoding = Poco::TextEncoding::Ptr(big);
  table->unit = unit;
  table->swapped_mark.assign(big_mark.rbegin(), big_mark.rend());
  table->own_mark = std::move(big_mark);
  table->swapped = Poco::TextEncoding::Ptr(little);
  return table;
}

using Utf16 = Poco::UTF16Encoding;
using Utf32 = Poco::UTF32Encoding;

const TablePtr& utf8_table() {
  static const TablePtr table = make_table("UTF-8", new Poco::UTF8Encoding);
  return table;
}

const TablePtr& latin1_table() {
  static const TablePtr table = make_table("ISO-8859-1", new Poco::Latin1Encoding);
  return table;
}

const TablePtr& utf16_table() {
  static const TablePtr table =
      make_marked_table("UTF-16", new Utf16(Utf16::BIG_ENDIAN_BYTE_ORDER),
                        new Utf16(Utf16::LITTLE_ENDIAN_BYTE_ORDER), 2, {0xFE, 0xFF});
  return table;
}

const TablePtr& utf32_table() {
  static const TablePtr table =
      make_marked_table("UTF-32", new Utf32(Utf32::BIG_ENDIAN_BYTE_ORDER),
                        new Utf32(Utf32::LITTLE_ENDIAN_BYTE_ORDER), 4, {0x00, 0x00, 0xFE, 0xFF});
  return table;
}

const TablePtr& utf16le_table() {
  static const TablePtr table =
      make_table("UTF-16LE", new Utf16(Utf16::LITTLE_ENDIAN_BYTE_ORDER), 2);
  return table;
}

// Fixed-order Unicode forms, which the general registry does not know by these names.
const TablePtr* fixed_order_table(std::string_view name) {
  static const TablePtr utf16be =
      make_table("UTF-16BE", new Utf16(Utf16::BIG_ENDIAN_BYTE_ORDER), 2);
  static const TablePtr utf32be =
      make_table("UTF-32BE", new Utf32(Utf32::BIG_ENDIAN_BYTE_ORDER), 4);
  static const TablePtr utf32le =
      make_table("UTF-32LE", new Utf32(Utf32::LITTLE_ENDIAN_BYTE_ORDER), 4);
  struct Entry {
    std::string_view name;
    const TablePtr* table;
  };
  const std::array<Entry, 8> entries{{{"UTF-16BE", &utf16be},
                                      {"UTF16BE", &utf16be},
                                      {"UTF-16LE", &utf16le_table()},
                                      {"UTF16LE", &utf16le_table()},
                                      {"UTF-32BE", &utf32be},
                                      {"UTF32BE", &utf32be},
                                      {"UTF-32LE", &utf32le},
                                      {"UTF32LE", &utf32le}}};
  for (const Entry& entry : entries) {
    if (equals_ignoring_case(entry.name, name)) return entry.table;
  }
  return nullptr;
}

}  // namespace

Charset Charset::utf8() { return Charset(utf8_table()); }
Charset Charset::iso_8859_1() { return Charset(latin1_table()); }
Charset Charset::utf16() { return Charset(utf16_table()); }
Charset Charset::utf16le() { return Charset(utf16le_table()); }

Charset Charset::for_name(std::string_view name) {
  if (const TablePtr* table = fixed_order_table(name)) return Charset(*table);
  // An empty name would select the registry's global default; it is no charset name.
  if (!name.empty()) {
    register_extra_encodings_once();
    const Poco::TextEncoding::Ptr found = Poco::TextEncoding::find(std::string(name));
    if (!found.isNull()) {
      const std::string canonical = found->canonicalName();
      // The registry's UTF-16 and UTF-32 use the host's byte order; ours follow the mark.
      if (canonical == "UTF-8") return utf8();
      if (canonical == "ISO-8859-1") return iso_8859_1();
      if (canonical == "UTF-16") return utf16();
      if (canonical == "UTF-32") return Charset(utf32_table());
      return Charset(table_for(canonical, found));
    }
  }
  throw std::invalid_argument("unknown charset \"" + std::string(name) + "\"");
}

const std::string& Charset::name() const { return table_->name; }

std::string Charset::decode(std::span<const std::uint8_t> bytes) const {
  std::string text;
  decode_to(bytes, text);
  return text;
}

void Charset::decode_to(std::span<const std::uint8_t> bytes, std::string& text) const {
  if (table_->ascii_as_is &&
      std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return;
  }
  const Poco::TextEncoding* encoding = table_->encoding.get();
  if (starts_with(bytes, table_->own_mark)) {
    bytes = bytes.subspan(table_->own_mark.size());
  } else if (starts_with(bytes, table_->swapped_mark)) {
    bytes = bytes.subspan(table_->swapped_mark.size());
    encoding = table_->swapped.get();
  }
  text.clear();
  text.reserve(bytes.size());
  for_each_code_point(*encoding, table_->unit, bytes,
                      [&](int code_point) { append_utf8(text, code_point); });
}

std::vector<std::uint8_t> Charset::encode(std::string_view text) const {
  const Poco::TextEncoding& encoding = *table_->encoding;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  const std::span<const std::uint8_t> utf8{reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size()};
  for_each_code_point(utf8_encoding(), 1, utf8, [&](int code_point) {
    std::array<unsigned char, Poco::TextEncoding::MAX_SEQUENCE_LENGTH> buffer{};
    int written = encoding.convert(code_point, buffer.data(), static_cast<int>(buffer.size()));
    if (written <= 0 || written > static_cast<int>(buffer.size())) {
      written = encoding.convert('?', buffer.data(), static_cast<int>(buffer.size()));
    }
    if (written > 0 && written <= static_cast<int>(buffer.size())) {
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + written);
    }
  });
  return bytes;
}

}  // namespace pacenet::timing
