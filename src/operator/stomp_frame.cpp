#include "operator/stomp_frame.h"

#include <charconv>

namespace pacenet::ops {

namespace {

// CONNECT and CONNECTED headers are not escaped, so that 1.0 clients can read them.
bool escapes_headers(std::string_view command) {
  return command != "CONNECT" && command != "CONNECTED";
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case ':':
        out += "\\c";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) throw StompFrameError("header ends in a lone backslash");
    switch (text[++i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'c':
        out += ':';
        break;
      default:
        throw StompFrameError("header holds an undefined escape");
    }
  }
  return out;
}

// Reads one line ending in LF (an optional CR before it is dropped) from `text` at `pos`.
std::string_view next_line(std::string_view text, std::size_t& pos, std::size_t max_bytes) {
  const std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) throw StompFrameError("frame ends inside its headers");
  std::string_view line = text.substr(pos, end - pos);
  if (line.size() > max_bytes) throw StompFrameError("header line too long");
  pos = end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::string> StompFrame::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

StompFrame& StompFrame::add(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string StompFrame::serialize() const {
  const bool escaped = escapes_headers(command);
  std::string out = command;
  out += '\n';
  for (const auto& [key, value] : headers) {
    out += escaped ? escape(key) : key;
    out += ':';
    out += escaped ? escape(value) : value;
    out += '\n';
  }
  out += '\n';
  out += body;
  out += '\0';
  return out;
}

std::optional<StompFrame> parse_stomp_frame(std::string_view text, const StompLimits& limits) {
  if (text.size() > limits.max_frame_bytes) throw StompFrameError("frame too large");
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
  if (pos == text.size()) return std::nullopt;  // heart-beat

  StompFrame frame;
  const std::string_view command = next_line(text, pos, limits.max_header_line_bytes);
  if (command.empty() || command.size() > 16) throw StompFrameError("bad command");
  for (char c : command) {
    if (c < 'A' || c > 'Z') throw StompFrameError("bad command");
  }
  frame.command = command;
  const bool escaped = escapes_headers(frame.command);

  for (;;) {
    const std::string_view line = next_line(text, pos, limits.max_header_line_bytes);
    if (line.empty()) break;
    if (frame.headers.size() == limits.max_headers) throw StompFrameError("too many headers");
    // A carriage return in a header is sent escaped, and CONNECT headers cannot hold one: a bare
    // one would not survive being written out again.
    if (line.find('\r') != std::string_view::npos) {
      throw StompFrameError("header line holds a carriage return");
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      throw StompFrameError("header line without a name and ':'");
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    frame.headers.emplace_back(escaped ? unescape(name) : std::string(name),
                               escaped ? unescape(value) : std::string(value));
  }

  std::size_t body_end = 0;
  if (const auto length_text = frame.header("content-length")) {
    std::size_t length = 0;
    const char* first = length_text->data();
    const char* last = first + length_text->size();
    const auto [end, error] = std::from_chars(first, last, length);
    if (error != std::errc() || end != last || length_text->empty()) {
      throw StompFrameError("content-length is not a number");
    }
    if (length >= text.size() - pos) throw StompFrameError("body shorter than its content-length");
    body_end = pos + length;
    if (text[body_end] != '\0') throw StompFrameError("body not followed by NUL");
  } else {
    body_end = text.find('\0', pos);
    if (body_end == std::string_view::npos) throw StompFrameError("frame not ended by NUL");
  }
  frame.body = text.substr(pos, body_end - pos);
  for (std::size_t i = body_end + 1; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') throw StompFrameError("data after the frame's NUL");
  }
  return frame;
}

}  // namespace pacenet::ops
