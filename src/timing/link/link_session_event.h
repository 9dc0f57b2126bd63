#pragma once
// LinkSessionEvent: a link session reports the state of its link on the link bus: connected,
// down (the link manager reconnects), closed on purpose, or a fault that the link survived.

#include <memory>
#include <string>

#include "timing/link/link_session_state.h"

namespace pacenet::timing {

class TimingLinkSession;

struct LinkSessionEvent {
  std::shared_ptr<TimingLinkSession> session;
  LinkSessionState state = LinkSessionState::kConnected;
  std::string detail;  // what happened, for log lines
};

}  // namespace pacenet::timing
