// Feeds arbitrary WebSocket text messages of a logged-in browser to the push protocol. Each
// message (the input is cut into messages at every 0xFF byte, which UTF-8 never holds) is parsed
// on its own, and all of them go in order to one session. Besides the sanitizers it checks that
//  - a frame that parses, written out again, parses to the same frame;
//  - the session never throws, and every frame it answers with (and every MESSAGE it makes for a
//    subscription) is one a client can parse, of a command a server may send;
//  - a refused frame closes the connection and leaves the session disconnected.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "operator/stomp_frame.h"
#include "operator/stomp_session.h"

namespace {

using namespace pacenet::ops;

bool same(const StompFrame& a, const StompFrame& b) {
  return a.command == b.command && a.headers == b.headers && a.body == b.body;
}

// What a browser client reading the server's frames accepts.
StompLimits client_limits() {
  return {.max_frame_bytes = 1 << 24, .max_headers = 64, .max_header_line_bytes = 1 << 24};
}

void check_round_trip(std::string_view text) {
  std::optional<StompFrame> frame;
  try {
    frame = parse_stomp_frame(text);
  } catch (const StompFrameError&) {
    return;
  }
  if (!frame) return;
  const auto again = parse_stomp_frame(frame->serialize(), client_limits());
  if (!again || !same(*frame, *again)) std::abort();
}

void check_server_frame(const std::string& wire) {
  const auto frame = parse_stomp_frame(wire, client_limits());  // throws: escapes, a crash
  if (!frame) std::abort();
  if (frame->command != "CONNECTED" && frame->command != "RECEIPT" && frame->command != "ERROR" &&
      frame->command != "MESSAGE") {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  StompSession session("fuzz-1", {}, [](const std::string&, const std::string& body) {
    return body.empty() ? std::optional<std::string>("empty body") : std::nullopt;
  });
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\xFF', start), input.size());
    const std::string_view text = input.substr(start, end - start);
    start = end + 1;

    check_round_trip(text);
    const StompSession::Reply reply = session.on_text(text);
    for (const std::string& wire : reply.frames) check_server_frame(wire);
    if (reply.protocol_error && (!reply.close || session.connected())) std::abort();
    for (const std::string& wire : session.messages_for("/topic/status", std::string(text))) {
      check_server_frame(wire);
    }
  }
  return 0;
}
