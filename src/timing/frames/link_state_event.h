#pragma once
// LinkStateEvent: a LinkEvent without error: the decoder could not read a frame and reading goes
// on behind it.

#include <string>
#include <tuple>

#include "timing/frames/link_event.h"

namespace pacenet::timing {

struct LinkStateEvent : LinkEvent {
  using event_bases = std::tuple<LinkEvent>;

  LinkStateEvent() = default;
  explicit LinkStateEvent(std::string message) : LinkEvent(std::move(message), false) {}
};

}  // namespace pacenet::timing
