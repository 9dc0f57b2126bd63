#pragma once
// LinkMarkerMessage: the timing system's ready marker arrived after its header; from here on it
// sends length-framed frames. Carries the header decoded last on this link, if any.

#include <optional>

#include "timing/frames/link_header_message.h"

namespace pacenet::timing {

struct LinkMarkerMessage {
  std::optional<LinkHeaderMessage> header;

  friend bool operator==(const LinkMarkerMessage&, const LinkMarkerMessage&) = default;
};

}  // namespace pacenet::timing
