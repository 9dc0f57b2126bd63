#include "timing/model/row_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <utility>

#include "runtime/logging.h"
#include "timing/model/record_constants.h"

namespace pacenet::timing {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string value_text(const RowValue& value) {
  if (const auto* text = std::get_if<RowText>(&value)) return text->text;
  if (const auto* number = std::get_if<RowInt>(&value)) return number->text;
  return std::to_string(std::get<RowLong>(value).value);
}

// The number written as `text` when it is only decimal digits and fits in Int.
template <class Int>
std::optional<Int> digits_only(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Int number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

template <class Int>
Int read_integer(const RowValue* value, Int fallback) {
  if (value == nullptr) return fallback;
  if (const auto* number = std::get_if<RowInt>(value)) {
    if (std::in_range<Int>(number->value)) return static_cast<Int>(number->value);
    return fallback;
  }
  if (const auto* number = std::get_if<RowLong>(value)) {
    if (std::in_range<Int>(number->value)) return static_cast<Int>(number->value);
    return fallback;
  }
  return digits_only<Int>(std::get<RowText>(*value).text).value_or(fallback);
}

}  // namespace

const RowValue* RowReader::find(std::string_view key) const {
  const auto it = row_.values.find(key);
  return it == row_.values.end() ? nullptr : &it->second;
}

std::string RowReader::text(std::string_view key) const {
  const RowValue* value = find(key);
  if (value == nullptr) return std::string(kDefaultText);
  std::string text = value_text(*value);
  if (trimmed(text).empty()) return std::string(kDefaultText);
  return text;
}

std::int32_t RowReader::integer(std::string_view key, std::int32_t fallback) const {
  return read_integer<std::int32_t>(find(key), fallback);
}

std::int64_t RowReader::long_integer(std::string_view key, std::int64_t fallback) const {
  return read_integer<std::int64_t>(find(key), fallback);
}

std::optional<Decimal> RowReader::decimal(std::string_view key) const {
  const RowValue* value = find(key);
  if (value == nullptr) return std::nullopt;
  const std::string text = value_text(*value);
  const std::string_view digits = trimmed(text);
  if (digits.empty()) return Decimal(-10, 1);
  auto decimal = Decimal::parse(digits);
  if (!decimal) {
    auto& logger = runtime::get_logger(kLoggerName);
    if (logger.warning()) {
      logger.warning(fmt::format("Row {}: '{}' under '{}' is not a decimal; left empty",
                                 row_.row_number, text, key));
    }
  }
  return decimal;
}

std::optional<std::int64_t> RowReader::time(std::string_view key) const {
  const RowValue* value = find(key);
  if (value == nullptr) return std::nullopt;
  const auto* number = std::get_if<RowLong>(value);
  if (number == nullptr) return std::nullopt;
  return time_or_none(number->value);
}

std::optional<std::int64_t> RowReader::date_time(std::string_view key) const {
  const auto micros = time(key);
  if (!micros) return std::nullopt;
  return zone_.wall_to_utc(*micros / 1'000);
}

RecordValue RowReader::value(std::string_view key) const {
  const RowValue* value = find(key);
  if (value == nullptr) return std::monostate{};
  if (const auto* text = std::get_if<RowText>(value)) return text->text;
  if (const auto* number = std::get_if<RowInt>(value)) return std::int64_t{number->value};
  return std::get<RowLong>(*value).value;
}

}  // namespace pacenet::timing
