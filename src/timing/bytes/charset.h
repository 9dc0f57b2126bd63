#pragma once
// Charset: a named character set that turns bytes from the link into UTF-8 text and back. It is a
// small value: copies share one immutable conversion table.
//
// Conversions never fail on content. Decoding replaces every malformed or unmappable input with
// U+FFFD (one per unit: per byte for byte-based charsets, per 16-bit unit for UTF-16, per 32-bit
// unit for UTF-32), so no later valid character is swallowed and the result is always valid UTF-8.
// Encoding reads the text as UTF-8 (each invalid byte stands for one U+FFFD) and writes "?" for a
// character the charset cannot represent.
//
// UTF-16 and UTF-32 honour a leading byte-order mark when decoding (it is dropped) and are
// big-endian without one; they encode big-endian with no mark, so an encoded text can be found
// inside a stream. The fixed-order forms (UTF-16BE, UTF-16LE, UTF-32BE, UTF-32LE) never look for
// a mark.
//
// Thread-safety: a Charset is immutable; every operation is safe from any thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::timing {

class Charset {
 public:
  static Charset utf8();
  static Charset iso_8859_1();
  static Charset utf16();
  static Charset utf16le();

  // The charset known under `name` (case-insensitive; aliases such as "latin1", "cp1252" or
  // "Shift_JIS" are accepted). Besides the four above: UTF-16BE, UTF-32, UTF-32BE, UTF-32LE, the
  // ISO-8859 family, the Windows code pages 874 and 1250 to 1258, Windows 932, 936, 949 and 950,
  // the Mac charsets and US-ASCII.
  // Throws std::invalid_argument naming `name` when no such charset is known.
  static Charset for_name(std::string_view name);

  // The canonical name, e.g. "UTF-8", "ISO-8859-1", "windows-1252".
  const std::string& name() const;

  std::string decode(std::span<const std::uint8_t> bytes) const;
  // As decode(), into `text` (replacing what it held), so that a field is filled in place.
  void decode_to(std::span<const std::uint8_t> bytes, std::string& text) const;
  std::vector<std::uint8_t> encode(std::string_view text) const;

  // Charsets with the same canonical name are equal.
  friend bool operator==(const Charset& a, const Charset& b) { return a.name() == b.name(); }

  struct Table;  // the conversion table behind a charset (charset.cpp)

 private:
  explicit Charset(std::shared_ptr<const Table> table) : table_(std::move(table)) {}

  std::shared_ptr<const Table> table_;
};

}  // namespace pacenet::timing
