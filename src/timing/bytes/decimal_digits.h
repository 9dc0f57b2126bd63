#pragma once
// DecimalDigits: the decimal text of a 64-bit integer ("-" and digits, no padding), held in place
// so that a frame can size and write it without a buffer of its own.
//
// A small value; copying it copies the digits.

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace pacenet::timing {

class DecimalDigits {
 public:
  explicit DecimalDigits(std::int64_t value) {
    const auto result = std::to_chars(chars_.data(), chars_.data() + chars_.size(), value);
    size_ = static_cast<std::uint8_t>(result.ptr - chars_.data());
  }

  std::string_view view() const { return {chars_.data(), size_}; }

 private:
  std::array<char, 20> chars_;  // written up to size_; "-9223372036854775808" is the longest
  std::uint8_t size_ = 0;
};

}  // namespace pacenet::timing
