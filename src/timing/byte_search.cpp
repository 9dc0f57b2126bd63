#include "timing/byte_search.h"

#include <cstring>

namespace pacenet::timing {

std::size_t find_bytes(std::span<const std::uint8_t> data, std::size_t from,
                       std::span<const std::uint8_t> pattern) {
  if (pattern.empty() || from > data.size() || data.size() - from < pattern.size()) {
    return kNotFound;
  }
  const void* at = memmem(data.data() + from, data.size() - from, pattern.data(), pattern.size());
  if (at == nullptr) return kNotFound;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - data.data());
}

}  // namespace pacenet::timing
