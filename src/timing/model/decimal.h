#pragma once
// Decimal: an exact decimal number as the timing system writes it in text ("12.50", "-1.0"): a
// 64-bit unscaled integer and a count of digits after the point (its scale). Quantities of the
// timing data model are kept this way, never as binary floating point, so that what the device
// sent is what the cloud side receives. The text form keeps the scale ("12.50" stays "12.50");
// comparisons are numeric (12.5 == 12.50).
//
// Thread-safety: a value type; const use from several threads is safe.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pacenet::timing {

class Decimal {
 public:
  // The most digits after the point; 18 keeps every scale factor within 64 bits.
  static constexpr int kMaxScale = 18;

  // Zero, scale 0.
  constexpr Decimal() = default;
  // unscaled x 10^-scale. Throws std::invalid_argument when scale is outside 0..kMaxScale.
  Decimal(std::int64_t unscaled, int scale);

  // The decimal written as `text`: an optional sign, digits, and optionally a point followed by
  // digits ("7", "-0.25", "+3.", ".5"); no white space, no exponent. None when the text is not
  // of that form, has more than kMaxScale digits after the point, or does not fit in 64 bits.
  static std::optional<Decimal> parse(std::string_view text);

  std::int64_t unscaled() const { return unscaled_; }
  int scale() const { return scale_; }

  // Sign, integer digits, then the point and exactly scale() digits when scale() > 0:
  // Decimal(-10, 1) gives "-1.0", Decimal(5, 2) gives "0.05".
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  std::int64_t unscaled_ = 0;
  int scale_ = 0;
};

}  // namespace pacenet::timing
