#pragma once
// SecondKindLinkSession: a link session to a timing system of the second kind
// (LinkKind::kSecondKind).

#include "timing/link/timing_link_session.h"

namespace pacenet::timing {

class SecondKindLinkSession final : public TimingLinkSession {
 public:
  SecondKindLinkSession(std::string host, Poco::Net::IPAddress host_address, std::int32_t port,
                        runtime::EventBus& application_bus, TimingLinkSessionSettings settings = {})
      : TimingLinkSession(LinkKind::kSecondKind, std::move(host), std::move(host_address), port,
                          application_bus, std::move(settings)) {}

  LinkKind get_link_kind() const override { return LinkKind::kSecondKind; }
};

}  // namespace pacenet::timing
