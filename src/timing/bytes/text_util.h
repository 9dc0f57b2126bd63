#pragma once
// TextUtil: small text operations of the relay: durations, pieces, digit grouping, zero padding,
// a short random text, pattern replacements, shortening, and the failure test the cloud clients
// apply to response status codes. Lengths and widths count characters as runtime/char_text.h
// defines them (code points of UTF-8 text).
//
// Thread-safety: all operations may be called from any thread (the random source is shared
// under a lock).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::timing {

class TextUtil final {
 public:
  TextUtil() = delete;

  // The result for a blank input and the replacement of replace_pattern_unless_blank.
  static constexpr std::string_view kFixedText = "";
  static constexpr std::string_view kDurationPattern = "HH:mm:ss";
  static constexpr std::string_view kShortenedSuffix = "...";
  // The pieces around a ten-digit group: "(123) 456-7890".
  static constexpr std::string_view kGroupFirstPiece = "(";
  static constexpr std::string_view kGroupSecondPiece = ") ";
  static constexpr std::string_view kGroupThirdPiece = "-";
  // replace_pattern folds each run of whitespace into one space.
  static constexpr std::string_view kSecondPattern = R"(\s+)";
  static constexpr std::string_view kSecondReplacement = " ";
  // replace_pattern_unless_blank keeps only digits and "+".
  static constexpr std::string_view kThirdPattern = "[^0-9+]";

  // `seconds` formatted with kDurationPattern, e.g. 3725 -> "01:02:05".
  // Throws std::invalid_argument for a negative value.
  static std::string format_seconds(std::int32_t seconds);

  // `milliseconds` in `pattern`: a run of y, M, d, H, m, s or S stands for years, months, days,
  // hours, minutes, seconds or milliseconds, zero-padded to the run's length (never cut). Only
  // the units present take their share, from days down; a unit missing from the pattern leaves
  // its share to the next smaller one present. Years and months are always 0. Text between
  // single quotes is copied as it is ('' copies nothing); any other character is copied.
  // Throws std::invalid_argument for a negative duration or an unclosed quote.
  static std::string format_duration(std::int64_t milliseconds, std::string_view pattern);

  // `text` cut into pieces of `size` characters, the last holding the rest; one piece, the text
  // itself, when the text is empty, `size` <= 0 or `size` >= the text's length.
  static std::vector<std::string> split_into_pieces(std::string_view text, std::int32_t size);

  // A blank text gives kFixedText; 7 characters "abc-defg"; 10 characters "(abc) def-ghij";
  // any other text is returned unchanged.
  static std::string group_digit_text(std::string_view text);

  // The decimal text of `number`, sign first, zero-padded to `width` characters: (7, 3) gives
  // "007", (-5, 4) gives "-005", (1234, 3) gives "1234".
  static std::string zero_pad(std::int32_t number, std::int32_t width);

  // Five characters drawn uniformly from the printable ASCII range 32..126.
  static std::string random_ascii_text();

  // True unless `status_code` is 200..299 or 302.
  static bool is_failure_status(std::int32_t status_code);

  // `text` with every match of kSecondPattern replaced by kSecondReplacement.
  static std::string replace_pattern(std::string_view text);

  // A blank text unchanged; any other with every match of kThirdPattern replaced by kFixedText.
  static std::string replace_pattern_unless_blank(std::string_view text);

  // `text` when it is shorter than `width` characters; otherwise its first
  // (width - 1 - suffix length) characters and kShortenedSuffix, width - 1 characters in all.
  // Throws std::out_of_range when shortening is needed and `width` cannot hold the suffix and
  // one more character.
  static std::string shorten_text(std::string_view text, std::int32_t width);
};

}  // namespace pacenet::timing
