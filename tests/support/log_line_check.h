#pragma once
// Every test program fails the running test when a log line holds the mark that POCO's
// formatter leaves where an argument did not fit its format ("%d" given a 64-bit value, "%s"
// given a char pointer). Such a line still logs, so only a check on the text notices it.

#include <string_view>

namespace pacenet::test {

inline constexpr std::string_view kUnfilledFormatMark = "[ERRFMT]";

// Adds a test failure naming the logger when `text` holds the mark.
void check_log_line(std::string_view source, std::string_view text);

}  // namespace pacenet::test
