#pragma once
// find_bytes: the first occurrence of a byte pattern, at memory-scan speed and without
// allocating or any set-up per call, for the decoder's searches of address blocks and markers,
// over large buffers and over single frames alike. Patterns up to 64 bytes are found by a
// 16- or (with AVX2) 32-byte-wide filter on their first and last byte (at most the pattern's length
// in work per byte, whatever the data), longer ones by glibc memmem. ByteUtil::index_of_bytes gives
// the same answers the slow way.
//
// Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>

namespace pacenet::timing {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The index of the first occurrence of `pattern` that begins at or after `from`, or kNotFound
// (also for an empty pattern or `from` beyond the data).
std::size_t find_bytes(std::span<const std::uint8_t> data, std::size_t from,
                       std::span<const std::uint8_t> pattern);

}  // namespace pacenet::timing
