#pragma once
// ParameterList: the parameter map of a query command, kept sorted by key (ascending text order)
// whatever order the entries are added in; a second entry with a key replaces the first. Keys and
// fixed values are texts of the program; numbers are held as their decimal digits. It lives on
// the stack while a command is encoded, so it never allocates.
//
// Thread-safety: one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "timing/bytes/decimal_digits.h"

namespace pacenet::timing {

class ParameterList {
 public:
  // The most entries a command has, with room to spare.
  static constexpr std::size_t kCapacity = 4;

  struct Entry {
    std::string_view key;
    std::string_view text;                // a fixed value; unused when `number` is set
    std::optional<DecimalDigits> number;  // a number, written as its decimal text

    std::string_view value() const { return number ? number->view() : text; }
  };

  // REQUIRES (both): the key and a text value are texts of the program that outlive the list.
  // More than kCapacity distinct keys throws std::logic_error.
  void add(std::string_view key, std::int64_t number);
  void add(std::string_view key, std::string_view text);

  std::span<const Entry> entries() const { return {entries_.data(), size_}; }

 private:
  // The slot for `key`: an existing entry's, or a new one in key order.
  Entry& slot(std::string_view key);

  std::array<Entry, kCapacity> entries_;
  std::size_t size_ = 0;
};

}  // namespace pacenet::timing
