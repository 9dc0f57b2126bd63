#pragma once
// LinkEvent: what a link worker (and, for two of its codes, the decoder) tells the subscribers of
// the worker's private bus about the link itself, rather than about a frame. LinkErrorEvent and
// LinkStateEvent derive from it and list it in their event_bases, so a subscriber of LinkEvent
// sees both.
//
// Codes say who speaks and what it means:
//   1000, 2000           the decoder's own messages (resynchronised; ready marker overdue). They
//                        are decoded messages: the link keeps running.
//   3000 and above       the worker's: the link has stopped or is stopping (stops_link()).
//
// A plain value; copy it freely.

#include <cstdint>
#include <string>

namespace pacenet::timing {

struct LinkEvent {
  static constexpr std::int32_t kDefaultCode = 1000;
  // Codes from here on are the worker's, and mean that the link is down.
  static constexpr std::int32_t kFirstLinkDownCode = 3000;

  std::int32_t code = kDefaultCode;
  std::string message;
  bool error = false;
  bool active = true;

  LinkEvent() = default;
  LinkEvent(std::int32_t code, std::string message, bool error, bool active = true)
      : code(code), message(std::move(message)), error(error), active(active) {}
  LinkEvent(std::string message, bool error) : LinkEvent(kDefaultCode, std::move(message), error) {}

  bool is_error() const { return error; }
  bool is_active() const { return active; }
  void set_active(bool value) { active = value; }
  // True for the worker's events that report the end of the link.
  bool stops_link() const { return code >= kFirstLinkDownCode; }

  friend bool operator==(const LinkEvent&, const LinkEvent&) = default;
};

}  // namespace pacenet::timing
