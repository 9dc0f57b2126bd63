#pragma once
// LinkErrorEvent: a LinkEvent made with error set. The decoder returns two of them as messages
// (codes kResyncCode and kMarkerTimeoutCode); the worker publishes the others when reading or
// writing fails, and those stop the link (LinkEvent::stops_link()).

#include <cstdint>
#include <string>
#include <tuple>

#include "timing/frames/link_event.h"

namespace pacenet::timing {

struct LinkErrorEvent : LinkEvent {
  using event_bases = std::tuple<LinkEvent>;

  // The decoder dropped bytes up to and including a resynchronisation marker.
  static constexpr std::int32_t kResyncCode = 1000;
  // In marker mode, the ready marker did not follow the header in time.
  static constexpr std::int32_t kMarkerTimeoutCode = 2000;
  // The worker's: a read or write failed and the link stopped.
  static constexpr std::int32_t kLinkFailureCode = 3000;
  // The worker's: the peer ended the stream.
  static constexpr std::int32_t kEndOfStreamCode = 3001;
  // The worker's: the socket failed (reset, closed under it).
  static constexpr std::int32_t kSocketFailureCode = 3002;

  LinkErrorEvent() { error = true; }
  LinkErrorEvent(std::int32_t code, std::string message, bool error = true, bool active = true)
      : LinkEvent(code, std::move(message), error, active) {}
  explicit LinkErrorEvent(std::string message) : LinkEvent(std::move(message), true) {}
};

}  // namespace pacenet::timing
