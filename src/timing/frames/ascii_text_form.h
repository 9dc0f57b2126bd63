#pragma once
// AsciiTextForm: how the link charset writes the program's own texts (command names, parameter
// keys, decimal numbers), so that an outgoing frame can write them in place without encoding each
// into a buffer of its own. Every charset the link can use writes these characters as units of
// one width (1, 2 or 4 bytes) holding the ASCII code at one place and zeros elsewhere: UTF-8 and
// the single- and multi-byte code pages as the byte itself, UTF-16 and UTF-32 as 2 or 4 bytes in
// their byte order.
//
// Only the characters of kCharacters are covered; texts of the program are checked against them
// at compile time (is_portable). Texts from elsewhere go through Charset::encode.
//
// A small immutable value; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "timing/bytes/charset.h"

namespace pacenet::timing {

class AsciiTextForm {
 public:
  static constexpr std::string_view kCharacters =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz .-_:@/";

  static constexpr bool is_portable(std::string_view text) {
    for (const char c : text) {
      if (kCharacters.find(c) == std::string_view::npos) return false;
    }
    return true;
  }

  // The form of `charset`, worked out once per charset and then reused. Throws
  // CommandEncodingException naming `message` when the charset does not write kCharacters as
  // described above (no charset the link offers does that).
  static AsciiTextForm of(const Charset& charset, std::string_view message);

  // Bytes that `text` takes. REQUIRES: is_portable(text).
  std::size_t size(std::string_view text) const { return text.size() * width_; }
  // Writes `text` at `out`, which must have room for size(text) bytes that are zero.
  // REQUIRES: is_portable(text).
  void write(std::string_view text, std::uint8_t* out) const;

  std::size_t width() const { return width_; }

 private:
  AsciiTextForm(std::uint8_t width, std::uint8_t code_index)
      : width_(width), code_index_(code_index) {}

  // The form that `charset` writes, or none.
  static std::optional<AsciiTextForm> probe(const Charset& charset);

  std::uint8_t width_;
  std::uint8_t code_index_;  // the byte of a unit that holds the ASCII code
};

}  // namespace pacenet::timing
