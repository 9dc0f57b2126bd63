#include "operator/log_text.h"

#include <fmt/format.h>

namespace pacenet::ops {

std::string log_text(std::string_view value, std::size_t max) {
  std::string_view kept = value;
  bool cut = false;
  if (kept.size() > max) {
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) --end;
    kept = kept.substr(0, end);
    cut = true;
  }
  std::string out;
  out.reserve(kept.size() + 8);
  for (const char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace pacenet::ops
