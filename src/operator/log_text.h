#pragma once
// What a client sent, made safe to write into a log line: control characters (a newline that
// would start a forged line, an escape sequence for the terminal that shows the log) are written
// as \n, \r, \t or \xNN, a backslash as \\, and a long value is cut to `max` bytes (never inside
// a UTF-8 sequence) ending in "...".
//
// Thread-safety: stateless.

#include <cstddef>
#include <string>
#include <string_view>

namespace pacenet::ops {

std::string log_text(std::string_view value, std::size_t max = 200);

}  // namespace pacenet::ops
