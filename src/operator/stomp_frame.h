#pragma once
// StompFrame: one frame of the browser push protocol (a STOMP 1.2 subset carried one frame per
// WebSocket text message), with a bounded parser and the serializer.
//
// parse_stomp_frame() refuses, with StompFrameError and a short reason, a text that is no frame:
// a command that is not upper-case letters, a header line without ':' or with a carriage return
// other than its line end, a bad escape, too many or too long headers, a content-length that is
// not a number or runs past the text, a body without its closing NUL, or anything but
// end-of-lines after it. A text of end-of-lines only is a
// heart-beat and parses to none.
//
// Thread-safety: plain values and free functions; no shared state.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pacenet::ops {

class StompFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StompLimits {
  std::size_t max_frame_bytes = 64 * 1024;
  std::size_t max_headers = 32;
  std::size_t max_header_line_bytes = 4 * 1024;
};

struct StompFrame {
  std::string command;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they came
  std::string body;

  // The first value of header `name` (a repeated header's first value counts), or none.
  std::optional<std::string> header(std::string_view name) const;
  StompFrame& add(std::string name, std::string value);

  // The wire text: command, headers (escaped, except in CONNECT and CONNECTED frames), blank
  // line, body, NUL.
  std::string serialize() const;
};

// One frame from `text` (see the header comment), or none for a heart-beat.
std::optional<StompFrame> parse_stomp_frame(std::string_view text, const StompLimits& limits = {});

}  // namespace pacenet::ops
