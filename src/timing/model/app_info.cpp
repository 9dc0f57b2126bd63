#include "timing/model/app_info.h"

#include <charconv>
#include <regex>
#include <stdexcept>

#include "pacenet/build_info.h"

namespace pacenet::timing {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

DottedVersion DottedVersion::parse(std::string_view text, std::size_t max_parts) {
  std::string_view rest = text.substr(0, text.find(kMarker));
  std::vector<std::uint32_t> parts;
  if (rest.empty()) return {};
  while (parts.size() < max_parts) {
    const std::size_t end = rest.find(kSeparator);
    const std::string_view part = rest.substr(0, end);
    std::uint32_t value = 0;
    const auto [next, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc{} || next != part.data() + part.size()) {
      throw std::invalid_argument("version text \"" + std::string(text) + "\" has part \"" +
                                  std::string(part) +
                                  "\", which is not a decimal number below 2^32");
    }
    parts.push_back(value);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return DottedVersion(std::move(parts));
}

std::uint32_t DottedVersion::part(std::size_t index) const {
  return index < parts_.size() ? parts_[index] : 0;
}

std::string DottedVersion::to_string() const {
  if (parts_.empty()) return "0";
  std::string text;
  for (std::uint32_t value : parts_) {
    if (!text.empty()) text += kSeparator;
    text += std::to_string(value);
  }
  return text;
}

std::strong_ordering operator<=>(const DottedVersion& a, const DottedVersion& b) {
  const std::size_t count = std::max(a.parts_.size(), b.parts_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto order = a.part(i) <=> b.part(i); order != 0) return order;
  }
  return std::strong_ordering::equal;
}

AppInfo::AppInfo()
    : name_text_(kNameText), version_text_(PACENET_VERSION_TEXT), extra_text_(kExtraText) {}

DottedVersion AppInfo::version_number() const { return parse_version_number(version_text_); }

DottedVersion AppInfo::parse_version_number(std::string_view text) {
  return DottedVersion::parse(text, kVersionParts);
}

std::int64_t StampedAppInfo::get_stamp() const {
  const std::lock_guard lock(mutex_);
  return stamp_;
}

std::string StampedAppInfo::get_first_key() const {
  const std::lock_guard lock(mutex_);
  return first_key_;
}

std::string StampedAppInfo::get_first_text() const { return lazy_text(first_text_, first_key_); }

std::string StampedAppInfo::get_second_key() const {
  const std::lock_guard lock(mutex_);
  return second_key_;
}

std::string StampedAppInfo::get_second_text() const { return lazy_text(second_text_, second_key_); }

StampedAppInfo::Formatter StampedAppInfo::get_formatter() const {
  const std::lock_guard lock(mutex_);
  return formatter_;
}

void StampedAppInfo::set_stamp(std::int64_t stamp) {
  const std::lock_guard lock(mutex_);
  stamp_ = stamp;
}

void StampedAppInfo::set_first_key(std::string key) {
  const std::lock_guard lock(mutex_);
  first_key_ = std::move(key);
}

void StampedAppInfo::set_first_text(std::optional<std::string> text) {
  const std::lock_guard lock(mutex_);
  first_text_ = std::move(text);
}

void StampedAppInfo::set_second_key(std::string key) {
  const std::lock_guard lock(mutex_);
  second_key_ = std::move(key);
}

void StampedAppInfo::set_second_text(std::optional<std::string> text) {
  const std::lock_guard lock(mutex_);
  second_text_ = std::move(text);
}

void StampedAppInfo::set_formatter(Formatter formatter) {
  const std::lock_guard lock(mutex_);
  formatter_ = std::move(formatter);
}

std::string StampedAppInfo::lazy_text(std::optional<std::string>& text,
                                      const std::string& key) const {
  std::unique_lock lock(mutex_);
  if (text) return *text;
  if (!formatter_) throw std::logic_error("StampedAppInfo has no formatter to work out its text");
  const Formatter formatter = formatter_;
  const std::int64_t stamp = stamp_;
  const std::string key_copy = key;
  lock.unlock();
  std::string worked_out = formatter(stamp, key_copy);
  lock.lock();
  if (!text) text = std::move(worked_out);
  return *text;
}

std::string substitute_mapped_number(std::string_view text,
                                     const std::map<std::int64_t, std::int64_t>& table) {
  std::string result(text);
  if (!table.empty()) {
    static const std::regex pattern(kMappedNumberPattern.begin(), kMappedNumberPattern.end());
    std::smatch match;
    if (std::regex_search(result, match, pattern) && match.size() > 1 && match.length(1) > 0) {
      const std::string digits = match.str(1);
      std::int64_t number = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (error == std::errc{} && end == digits.data() + digits.size()) {
        if (const auto entry = table.find(number); entry != table.end()) {
          replace_all(result, digits, std::to_string(entry->second));
        }
      }
    }
  }
  replace_all(result, kMappedNumberFixedText, kMappedNumberReplacement);
  return result;
}

}  // namespace pacenet::timing
