#pragma once
// FirstKindLinkSession: a link session to a timing system of the first kind (LinkKind::kFirstKind).

#include "timing/link/timing_link_session.h"

namespace pacenet::timing {

class FirstKindLinkSession final : public TimingLinkSession {
 public:
  FirstKindLinkSession(std::string host, Poco::Net::IPAddress host_address, std::int32_t port,
                       runtime::EventBus& application_bus, TimingLinkSessionSettings settings = {})
      : TimingLinkSession(LinkKind::kFirstKind, std::move(host), std::move(host_address), port,
                          application_bus, std::move(settings)) {}

  LinkKind get_link_kind() const override { return LinkKind::kFirstKind; }
};

}  // namespace pacenet::timing
