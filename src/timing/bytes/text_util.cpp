#include "timing/bytes/text_util.h"

#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>

#include "runtime/char_text.h"

namespace pacenet::timing {
namespace {

using runtime::char_length;
using runtime::char_substr;

constexpr std::int64_t kMillisPerSecond = 1'000;
constexpr std::int64_t kMillisPerMinute = 60 * kMillisPerSecond;
constexpr std::int64_t kMillisPerHour = 60 * kMillisPerMinute;
constexpr std::int64_t kMillisPerDay = 24 * kMillisPerHour;

// One piece of a duration pattern: a run of a unit letter, or literal text (unit 0).
struct DurationToken {
  char unit = 0;
  std::size_t run = 0;
  std::string literal;
};

bool is_duration_unit(char c) {
  return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's' || c == 'S';
}

std::vector<DurationToken> tokenize_duration(std::string_view pattern) {
  std::vector<DurationToken> tokens;
  bool quoted = false;
  const auto literal = [&]() -> std::string& {
    if (tokens.empty() || tokens.back().unit != 0) tokens.emplace_back();
    return tokens.back().literal;
  };
  for (char c : pattern) {
    if (c == '\'') {
      quoted = !quoted;
      if (quoted) tokens.emplace_back();  // a quoted part never joins a unit run
    } else if (quoted || !is_duration_unit(c)) {
      literal() += c;
    } else if (!tokens.empty() && tokens.back().unit == c) {
      ++tokens.back().run;
    } else {
      tokens.push_back({c, 1, {}});
    }
  }
  if (quoted) {
    throw std::invalid_argument("duration pattern \"" + std::string(pattern) +
                                "\" has an unclosed quote");
  }
  return tokens;
}

std::string padded(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Empty or only ASCII whitespace.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

std::regex compile(std::string_view pattern) { return std::regex(pattern.begin(), pattern.end()); }

}  // namespace

std::string TextUtil::format_seconds(std::int32_t seconds) {
  return format_duration(static_cast<std::int64_t>(seconds) * kMillisPerSecond, kDurationPattern);
}

std::string TextUtil::format_duration(std::int64_t milliseconds, std::string_view pattern) {
  if (milliseconds < 0) {
    throw std::invalid_argument("duration " + std::to_string(milliseconds) + " ms is negative");
  }
  const std::vector<DurationToken> tokens = tokenize_duration(pattern);
  const auto present = [&](char unit) {
    for (const DurationToken& token : tokens) {
      if (token.unit == unit) return true;
    }
    return false;
  };
  std::int64_t rest = milliseconds;
  const auto take = [&](char unit, std::int64_t size) -> std::int64_t {
    if (!present(unit)) return 0;
    const std::int64_t share = rest / size;
    rest %= size;
    return share;
  };
  const std::int64_t days = take('d', kMillisPerDay);
  const std::int64_t hours = take('H', kMillisPerHour);
  const std::int64_t minutes = take('m', kMillisPerMinute);
  const std::int64_t seconds = take('s', kMillisPerSecond);
  std::string text;
  for (const DurationToken& token : tokens) {
    switch (token.unit) {
      case 0:
        text += token.literal;
        break;
      case 'd':
        text += padded(days, token.run);
        break;
      case 'H':
        text += padded(hours, token.run);
        break;
      case 'm':
        text += padded(minutes, token.run);
        break;
      case 's':
        text += padded(seconds, token.run);
        break;
      case 'S':
        text += padded(rest, token.run);
        break;
      default:  // years and months
        text += padded(0, token.run);
        break;
    }
  }
  return text;
}

std::vector<std::string> TextUtil::split_into_pieces(std::string_view text, std::int32_t size) {
  const std::size_t length = char_length(text);
  if (text.empty() || size <= 0 || static_cast<std::size_t>(size) >= length) {
    return {std::string(text)};
  }
  std::vector<std::string> pieces;
  pieces.reserve((length + static_cast<std::size_t>(size) - 1) / static_cast<std::size_t>(size));
  while (!text.empty()) {
    const std::string_view piece = char_substr(text, 0, static_cast<std::size_t>(size));
    pieces.emplace_back(piece);
    text.remove_prefix(piece.size());
  }
  return pieces;
}

std::string TextUtil::group_digit_text(std::string_view text) {
  if (is_blank(text)) return std::string(kFixedText);
  switch (char_length(text)) {
    case 7:
      return std::string(char_substr(text, 0, 3)) + std::string(kGroupThirdPiece) +
             std::string(char_substr(text, 3));
    case 10:
      return std::string(kGroupFirstPiece) + std::string(char_substr(text, 0, 3)) +
             std::string(kGroupSecondPiece) + std::string(char_substr(text, 3, 3)) +
             std::string(kGroupThirdPiece) + std::string(char_substr(text, 6));
    default:
      return std::string(text);
  }
}

std::string TextUtil::zero_pad(std::int32_t number, std::int32_t width) {
  const std::int64_t value = number;  // so that the lowest value has a magnitude
  std::string text = std::to_string(value < 0 ? -value : value);
  const std::size_t sign = value < 0 ? 1 : 0;
  const std::size_t length = char_length(text) + sign;
  if (width > 0 && static_cast<std::size_t>(width) > length) {
    text.insert(0, static_cast<std::size_t>(width) - length, '0');
  }
  return sign ? "-" + text : text;
}

std::string TextUtil::random_ascii_text() {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};  // guarded by mutex
  std::uniform_int_distribution<int> printable(32, 126);
  std::string text(5, ' ');
  const std::lock_guard lock(mutex);
  for (char& c : text) c = static_cast<char>(printable(random));
  return text;
}

bool TextUtil::is_failure_status(std::int32_t status_code) {
  return !((status_code >= 200 && status_code <= 299) || status_code == 302);
}

std::string TextUtil::replace_pattern(std::string_view text) {
  static const std::regex pattern = compile(kSecondPattern);
  return std::regex_replace(std::string(text), pattern, std::string(kSecondReplacement));
}

std::string TextUtil::replace_pattern_unless_blank(std::string_view text) {
  if (is_blank(text)) return std::string(text);
  static const std::regex pattern = compile(kThirdPattern);
  return std::regex_replace(std::string(text), pattern, std::string(kFixedText));
}

std::string TextUtil::shorten_text(std::string_view text, std::int32_t width) {
  if (width > 0 && char_length(text) < static_cast<std::size_t>(width)) return std::string(text);
  const std::int64_t keep = static_cast<std::int64_t>(width) - 1 -
                            static_cast<std::int64_t>(char_length(kShortenedSuffix));
  if (keep < 0) {
    throw std::out_of_range("width " + std::to_string(width) + " cannot hold the suffix \"" +
                            std::string(kShortenedSuffix) + "\" and one more character");
  }
  return std::string(char_substr(text, 0, static_cast<std::size_t>(keep))) +
         std::string(kShortenedSuffix);
}

}  // namespace pacenet::timing
