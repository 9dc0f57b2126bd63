#include "timing/bytes/byte_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PACENET_FIND_AVX2 1
#endif

namespace pacenet::timing {
namespace {

// Longest pattern searched by the block filter; longer ones go to memmem, whose set-up per call
// then pays off.
constexpr std::size_t kFilteredPatternLimit = 64;

// The first start, among those of `mask` (a bit per start from `at` on), at which the whole
// pattern is; its first and last byte are known to match there.
inline const std::uint8_t* first_whole(const std::uint8_t* at, unsigned mask,
                                       const std::uint8_t* pattern, std::size_t last) {
  for (; mask != 0; mask &= mask - 1) {
    const auto bit = static_cast<unsigned>(__builtin_ctz(mask));
    if (std::memcmp(at + bit + 1, pattern + 1, last) == 0) return at + bit;
  }
  return nullptr;
}

#if defined(__SSE2__)
// Sixteen start positions at a time are filtered by the pattern's first and last byte, and only
// the survivors are compared whole. No set-up per call (memmem builds a table each time, which
// costs as much as scanning a short frame), and at most pattern-length work per byte even when
// every position survives.
const std::uint8_t* filtered_find(const std::uint8_t* at, const std::uint8_t* end,
                                  const std::uint8_t* pattern, std::size_t size) {
  const std::size_t last = size - 1;
  // Broadcast from a register: _mm_set1_epi8 goes through a byte store and a wider load, which
  // stalls on every call.
  const auto broadcast = [](std::uint8_t byte) {
    return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(byte * 0x01010101u)), 0);
  };
  const __m128i first_byte = broadcast(pattern[0]);
  const __m128i last_byte = broadcast(pattern[last]);
  // Start positions from `at` up to and including `end - size`.
  while (end - at >= static_cast<std::ptrdiff_t>(size + 15)) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + last));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(head, first_byte), _mm_cmpeq_epi8(tail, last_byte))));
    if (const std::uint8_t* found = first_whole(at, mask, pattern, last)) return found;
    at += 16;
  }
  for (; end - at >= static_cast<std::ptrdiff_t>(size); ++at) {
    if (at[0] == pattern[0] && at[last] == pattern[last] &&
        std::memcmp(at + 1, pattern + 1, last) == 0) {
      return at;
    }
  }
  return nullptr;
}
#endif

#if defined(PACENET_FIND_AVX2)
// The same filter 32 starts at a time where the processor has AVX2; the last few starts go to
// the 16-wide one.
__attribute__((target("avx2"))) const std::uint8_t* filtered_find_avx2(const std::uint8_t* at,
                                                                       const std::uint8_t* end,
                                                                       const std::uint8_t* pattern,
                                                                       std::size_t size) {
  const std::size_t last = size - 1;
  const __m256i first_byte = _mm256_set1_epi8(static_cast<char>(pattern[0]));
  const __m256i last_byte = _mm256_set1_epi8(static_cast<char>(pattern[last]));
  while (end - at >= static_cast<std::ptrdiff_t>(size + 31)) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + last));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(head, first_byte), _mm256_cmpeq_epi8(tail, last_byte))));
    if (const std::uint8_t* found = first_whole(at, mask, pattern, last)) return found;
    at += 32;
  }
  return filtered_find(at, end, pattern, size);
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

std::size_t find_bytes(std::span<const std::uint8_t> data, std::size_t from,
                       std::span<const std::uint8_t> pattern) {
  if (pattern.empty() || from > data.size() || data.size() - from < pattern.size()) {
    return kNotFound;
  }
  const std::uint8_t* const begin = data.data() + from;
  const std::size_t size = data.size() - from;
  const void* at = nullptr;
  if (pattern.size() == 1) {
    at = std::memchr(begin, pattern[0], size);
  } else {
#if defined(__SSE2__)
    if (pattern.size() <= kFilteredPatternLimit) {
#if defined(PACENET_FIND_AVX2)
      at = kHasAvx2 ? filtered_find_avx2(begin, begin + size, pattern.data(), pattern.size())
                    : filtered_find(begin, begin + size, pattern.data(), pattern.size());
#else
      at = filtered_find(begin, begin + size, pattern.data(), pattern.size());
#endif
    } else {
      at = memmem(begin, size, pattern.data(), pattern.size());
    }
#else
    at = memmem(begin, size, pattern.data(), pattern.size());
#endif
  }
  if (at == nullptr) return kNotFound;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - data.data());
}

}  // namespace pacenet::timing
