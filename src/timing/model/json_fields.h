#pragma once
// JsonField: the JSON form of the timing data model, shared by the to_json/from_json of every
// record class. Each class lists its properties once, as a tuple of JsonField (the property's
// name as JSON carries it, and the member), and write_object/read_object walk that list, so a
// property's name and its JSON handling live in one place.
//
// The forms: texts as strings; integers as numbers (checked against the member's range on
// reading); flags as booleans; decimals as strings of their exact digits ("12.50"), because a
// JSON number goes through binary floating point in most readers; date-times as UTC milliseconds;
// enumeration constants by name; an absent optional or value as null; record lists as arrays of
// objects and keyed tables as objects.
//
// Reading: a property missing from the object keeps its default, and keys the class does not
// know are ignored (derived properties that to_json adds, newer senders). A property of the wrong
// JSON type, an integer out of range, an unknown enumeration name, a decimal that is not a decimal
// text, or null for a property that cannot be absent throws std::invalid_argument naming the class
// and the property ("TimingRecord.text01: expected a string, got number").
//
// Only the record .cpp files include this header; everyone else sees the to_json/from_json
// declarations of the record headers.

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "timing/model/decimal.h"
#include "timing/model/enum_table.h"
#include "timing/model/record_value.h"

namespace pacenet::timing::json_fields {

using nlohmann::json;

template <class Record, class Member>
struct JsonField {
  std::string_view name;
  Member Record::*member;
};

template <class Record, class Member>
constexpr JsonField<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member};
}

[[noreturn]] inline void fail(const std::string& where, std::string_view expected,
                              const json& got) {
  throw std::invalid_argument(where + ": expected " + std::string(expected) + ", got " +
                              (got.is_null() ? std::string("null") : std::string(got.type_name())));
}

// --- writing ---

inline void write(json& out, const std::string& value) { out = value; }
inline void write(json& out, bool value) { out = value; }
template <std::integral Int>
requires(!std::same_as<Int, bool>) void write(json& out, Int value) { out = value; }
inline void write(json& out, const Decimal& value) { out = value.to_string(); }
template <TableEnum E>
void write(json& out, E value) {
  out = std::string(enum_name(value));
}
inline void write(json& out, const RecordValue& value) {
  std::visit(
      [&out](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          out = nullptr;
        } else {
          out = v;
        }
      },
      value);
}
inline void write(json& out, const RecordValueMap& map) {
  out = json::object();
  for (const auto& [key, value] : map) write(out[key], value);
}
inline void write(json& out, const RecordValueList& list) {
  out = json::array();
  for (const auto& map : list) write(out.emplace_back(), map);
}
template <class T>
void write(json& out, const std::optional<T>& value) {
  if (value) {
    write(out, *value);
  } else {
    out = nullptr;
  }
}

template <class Record, class... Members>
void write_object(json& out, const Record& record,
                  const std::tuple<JsonField<Record, Members>...>& fields) {
  out = json::object();
  std::apply([&](const auto&... f) { (write(out[std::string(f.name)], record.*(f.member)), ...); },
             fields);
}

// --- reading ---

inline void read(const json& in, std::string& value, const std::string& where) {
  if (!in.is_string()) fail(where, "a string", in);
  value = in.get<std::string>();
}
inline void read(const json& in, bool& value, const std::string& where) {
  if (!in.is_boolean()) fail(where, "a boolean", in);
  value = in.get<bool>();
}
template <std::integral Int>
requires(!std::same_as<Int, bool>) void read(const json& in, Int& value, const std::string& where) {
  if (!in.is_number_integer()) fail(where, "an integer", in);
  const bool fits =
      in.is_number_unsigned()
          ? in.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())
          : std::in_range<Int>(in.get<std::int64_t>());
  if (!fits) {
    throw std::invalid_argument(where + ": " + in.dump() + " is out of range");
  }
  value = in.is_number_unsigned() ? static_cast<Int>(in.get<std::uint64_t>())
                                  : static_cast<Int>(in.get<std::int64_t>());
}
inline void read(const json& in, Decimal& value, const std::string& where) {
  if (!in.is_string()) fail(where, "a decimal text", in);
  const auto parsed = Decimal::parse(in.get_ref<const std::string&>());
  if (!parsed) {
    throw std::invalid_argument(where + ": '" + in.get<std::string>() + "' is not a decimal");
  }
  value = *parsed;
}
template <TableEnum E>
void read(const json& in, E& value, const std::string& where) {
  if (!in.is_string()) fail(where, "a constant name", in);
  const auto found = enum_find_name<E>(in.get_ref<const std::string&>());
  if (!found) {
    throw std::invalid_argument(where + ": " + std::string(EnumTraits<E>::kTypeName) +
                                " has no constant named '" + in.get<std::string>() + "'");
  }
  value = *found;
}
inline void read(const json& in, RecordValue& value, const std::string& where) {
  if (in.is_null()) {
    value = std::monostate{};
  } else if (in.is_boolean()) {
    value = in.get<bool>();
  } else if (in.is_number_integer()) {
    std::int64_t number = 0;
    read(in, number, where);
    value = number;
  } else if (in.is_string()) {
    value = in.get<std::string>();
  } else {
    fail(where, "null, a boolean, an integer or a string", in);
  }
}
inline void read(const json& in, RecordValueMap& map, const std::string& where) {
  if (!in.is_object()) fail(where, "an object", in);
  RecordValueMap result;
  for (const auto& [key, item] : in.items()) read(item, result[key], where + "." + key);
  map = std::move(result);
}
inline void read(const json& in, RecordValueList& list, const std::string& where) {
  if (!in.is_array()) fail(where, "an array", in);
  RecordValueList result;
  result.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    read(in[i], result.emplace_back(), where + "[" + std::to_string(i) + "]");
  }
  list = std::move(result);
}
template <class T>
void read(const json& in, std::optional<T>& value, const std::string& where) {
  if (in.is_null()) {
    value.reset();
    return;
  }
  T read_value{};
  read(in, read_value, where);
  value = std::move(read_value);
}

template <class Record, class... Members>
void read_object(const json& in, Record& record,
                 const std::tuple<JsonField<Record, Members>...>& fields,
                 std::string_view type_name) {
  if (!in.is_object()) fail(std::string(type_name), "an object", in);
  Record result = record;  // a failure half way leaves `record` as it was
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto it = in.find(f.name);
              if (it != in.end()) {
                read(*it, result.*(f.member), std::string(type_name) + "." + std::string(f.name));
              }
            }(),
            ...);
      },
      fields);
  record = std::move(result);
}

}  // namespace pacenet::timing::json_fields
