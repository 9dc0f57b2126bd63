#pragma once
// Counting, cutting and comparing texts "in characters". Every part of the relay that measures a
// text in characters (piece sizes, widths, padding) goes through these functions, so that all of
// them agree on what a character is.
//
// A character is one Unicode code point of UTF-8 text. Each byte that does not belong to a
// well-formed UTF-8 sequence (a stray continuation byte, a truncated, overlong or surrogate
// sequence, a byte above F4) counts as one character of its own: nothing is lost when a text is
// cut, and a cut never splits a well-formed sequence.
//
// Thread-safety: stateless; safe to call from any thread.

#include <compare>
#include <cstddef>
#include <string_view>

namespace pacenet::runtime {

// The number of characters in `text`.
std::size_t char_length(std::string_view text);

// The byte offset at which character `pos` of `text` begins; text.size() when `pos` is at or
// beyond the end.
std::size_t char_offset(std::string_view text, std::size_t pos);

// The characters [pos, pos + count) of `text`, clipped at the end of the text, as a view into
// `text` (valid as long as the bytes `text` refers to).
// Throws std::out_of_range when `pos` is beyond char_length(text) (equal to it gives "").
std::string_view char_substr(std::string_view text, std::size_t pos,
                             std::size_t count = std::string_view::npos);

// Orders two texts by code point, character by character; a shorter text that is a prefix of
// the other comes first. For well-formed UTF-8 this equals byte order, which is what it compares
// (so invalid bytes also get a consistent place).
std::strong_ordering char_compare(std::string_view a, std::string_view b);

}  // namespace pacenet::runtime
