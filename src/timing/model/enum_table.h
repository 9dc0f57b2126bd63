#pragma once
// EnumTraits: the table behind each fixed, ordered enumeration of the timing side. Every
// constant has a position (its code: 0 for the first, 1 for the next, ...) and a name, and
// nothing else. An enumeration opts in by specialising EnumTraits with its type name and its
// table; the functions below then give all constants in order, the code and name of one, and the
// look-ups by name and by code. The tables are checked at compile time: positions in order,
// underlying values equal to positions, names unique and not empty.
//
// Thread-safety: everything here is constant data and pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace pacenet::timing {

template <class E>
struct EnumEntry {
  E value;
  std::string_view name;
};

// Specialise per enumeration, next to the enumeration:
//   template <> struct EnumTraits<LinkKind> {
//     static constexpr std::string_view kTypeName = "LinkKind";
//     static constexpr std::array<EnumEntry<LinkKind>, 3> kEntries{{...}};
//   };
template <class E>
struct EnumTraits;

template <class E>
concept TableEnum = std::is_enum_v<E> && requires {
  { EnumTraits<E>::kTypeName } -> std::convertible_to<std::string_view>;
  EnumTraits<E>::kEntries.size();
};

namespace enum_detail {

template <TableEnum E>
consteval bool table_is_sound() {
  const auto& entries = EnumTraits<E>::kEntries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (static_cast<std::size_t>(static_cast<std::underlying_type_t<E>>(entries[i].value)) != i) {
      return false;
    }
    if (entries[i].name.empty()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (entries[j].name == entries[i].name) return false;
    }
  }
  return !entries.empty();
}

template <TableEnum E>
constexpr const auto& entries() {
  static_assert(table_is_sound<E>(),
                "enumeration table must list each constant once, in position order, by a "
                "unique name");
  return EnumTraits<E>::kEntries;
}

}  // namespace enum_detail

// The number of constants.
template <TableEnum E>
constexpr std::size_t enum_count() {
  return enum_detail::entries<E>().size();
}

// A new array of all constants in position order.
template <TableEnum E>
constexpr std::array<E, EnumTraits<E>::kEntries.size()> enum_all() {
  std::array<E, EnumTraits<E>::kEntries.size()> all{};
  const auto& entries = enum_detail::entries<E>();
  for (std::size_t i = 0; i < entries.size(); ++i) all[i] = entries[i].value;
  return all;
}

// The position of `value`; 0 for the first constant.
template <TableEnum E>
constexpr int enum_code(E value) {
  return static_cast<int>(static_cast<std::underlying_type_t<E>>(value));
}

// The constant at position `code`, or none when there is no such position.
template <TableEnum E>
constexpr std::optional<E> enum_find_code(std::int64_t code) {
  const auto& entries = enum_detail::entries<E>();
  if (code < 0 || static_cast<std::uint64_t>(code) >= entries.size()) return std::nullopt;
  return entries[static_cast<std::size_t>(code)].value;
}

// The constant at position `code`. Throws std::out_of_range naming the enumeration and the code
// when there is none.
template <TableEnum E>
E enum_from_code(std::int64_t code) {
  if (auto value = enum_find_code<E>(code)) return *value;
  throw std::out_of_range(std::string(EnumTraits<E>::kTypeName) + ": no constant at position " +
                          std::to_string(code));
}

// The name of `value`. Throws std::out_of_range for a value outside the table (only reachable
// through a cast).
template <TableEnum E>
constexpr std::string_view enum_name(E value) {
  const auto& entries = enum_detail::entries<E>();
  const auto code = static_cast<std::size_t>(enum_code(value));
  if (code >= entries.size()) {
    throw std::out_of_range(std::string(EnumTraits<E>::kTypeName) + ": no constant at position " +
                            std::to_string(code));
  }
  return entries[code].name;
}

// The constant whose name is exactly `name` (letter case counts), or none.
template <TableEnum E>
constexpr std::optional<E> enum_find_name(std::string_view name) {
  for (const auto& entry : enum_detail::entries<E>()) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// The constant whose name is exactly `name`. Throws std::invalid_argument naming the enumeration
// and the name when there is none.
template <TableEnum E>
E enum_from_name(std::string_view name) {
  if (auto value = enum_find_name<E>(name)) return *value;
  throw std::invalid_argument(std::string(EnumTraits<E>::kTypeName) + ": no constant named '" +
                              std::string(name) + "'");
}

}  // namespace pacenet::timing
