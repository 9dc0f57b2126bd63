#pragma once
// LinkStoppedEvent: the last event a link worker publishes; both its loops have been told to end
// (and normally have ended). Exactly one per stopped worker.

#include <string>

namespace pacenet::timing {

struct LinkStoppedEvent {
  std::string message;
};

}  // namespace pacenet::timing
