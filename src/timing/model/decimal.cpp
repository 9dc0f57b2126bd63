#include "timing/model/decimal.h"

#include <limits>
#include <stdexcept>

namespace pacenet::timing {
namespace {

__extension__ using Int128 = __int128;

constexpr std::uint64_t kMaxMagnitude =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;

Int128 scaled_to(const Decimal& d, int scale) {
  Int128 value = d.unscaled();
  for (int i = d.scale(); i < scale; ++i) value *= 10;
  return value;
}

}  // namespace

Decimal::Decimal(std::int64_t unscaled, int scale) : unscaled_(unscaled), scale_(scale) {
  if (scale < 0 || scale > kMaxScale) {
    throw std::invalid_argument("Decimal: scale " + std::to_string(scale) + " is outside 0.." +
                                std::to_string(kMaxScale));
  }
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::uint64_t magnitude = 0;
  int scale = 0;
  bool any_digit = false;
  bool after_point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    any_digit = true;
    if (after_point && ++scale > kMaxScale) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (kMaxMagnitude - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!any_digit) return std::nullopt;
  if (!negative && magnitude == kMaxMagnitude) return std::nullopt;
  const std::int64_t unscaled =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return Decimal(unscaled, scale);
}

std::string Decimal::to_string() const {
  const bool negative = unscaled_ < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(unscaled_) : static_cast<std::uint64_t>(unscaled_);
  std::string digits = std::to_string(magnitude);
  if (scale_ > 0) {
    const auto scale = static_cast<std::size_t>(scale_);
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  return negative ? "-" + digits : digits;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  const int scale = a.scale() > b.scale() ? a.scale() : b.scale();
  const Int128 x = scaled_to(a, scale);
  const Int128 y = scaled_to(b, scale);
  if (x < y) return std::strong_ordering::less;
  if (x > y) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace pacenet::timing
