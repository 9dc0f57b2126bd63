#pragma once
// Hand-built discovery datagrams of a timing device. The bytes are laid out here field by field
// from the reply layout, without the relay's code; skipped regions hold 0xEE so that a
// parser reading them by mistake gets noticeably wrong values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pacenet::tools::discovery {

using Bytes = std::vector<std::uint8_t>;

// The probe, as the wire layout gives it.
inline const Bytes kProbe{
    0x8E, 0x00, 0x31, 0x00, 0x80, 0xEF, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02,
    0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0x00,
    0x09, 0x00, 0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x0D, 0x00, 0x0E, 0x00, 0x0F,
    0x08, 0x20, 0xDC, 0x2F, 0x21, 0x64, 0xFE, 0x04, 0x00, 0x8F,
};

struct Reply {
  std::uint8_t first = 0x8E;
  std::uint8_t second = 0x00;
  std::string name = "Finish";
  // Written in place of the name's real length when set.
  std::optional<std::uint32_t> name_length = std::nullopt;
  std::uint8_t ip[4] = {10, 1, 2, 3};
  std::uint32_t port = 51674;
  std::string unused_text = "v1";
  std::optional<std::uint32_t> unused_length = std::nullopt;
  std::string product = "Pacenet Gate";
  std::optional<std::uint32_t> product_length = std::nullopt;
};

inline void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

inline void skip(Bytes& b, std::size_t n) { b.insert(b.end(), n, 0xEE); }

inline Bytes reply_bytes(const Reply& r) {
  Bytes b{r.first, r.second};
  skip(b, 10);
  put_u32(b, r.name_length.value_or(static_cast<std::uint32_t>(r.name.size())));
  put_text(b, r.name);
  skip(b, 2);
  b.insert(b.end(), r.ip, r.ip + 4);
  skip(b, 8);
  put_u32(b, r.port);
  skip(b, 27);
  b.push_back(0xEF);  // the unused 16-bit value
  b.push_back(0xBE);
  skip(b, 10);
  put_u32(b, r.unused_length.value_or(static_cast<std::uint32_t>(r.unused_text.size())));
  put_text(b, r.unused_text);
  skip(b, 2);
  put_u32(b, r.product_length.value_or(static_cast<std::uint32_t>(r.product.size())));
  put_text(b, r.product);
  return b;
}

}  // namespace pacenet::tools::discovery
