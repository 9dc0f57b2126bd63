#pragma once
// WebServiceLinkCommands: the web interface's link commands carried out by the link command
// service: each command waits on the service for the timing system's reply (up to the time-out
// the page passes), and the answer shows the queue row it made and the stored record.
//
// Thread-safety: safe for concurrent requests (the service and the store are).

#include "operator/web_link_controller.h"

namespace pacenet::cloud {
class TimingStoreService;
}  // namespace pacenet::cloud
namespace pacenet::timing {
class LinkCommandService;
}  // namespace pacenet::timing

namespace pacenet::ops {

class WebServiceLinkCommands final : public WebLinkCommands {
 public:
  // `service` must outlive this object; `store` may be null (the record itself is not shown).
  explicit WebServiceLinkCommands(timing::LinkCommandService& service,
                                  cloud::TimingStoreService* store = nullptr);

  std::optional<std::string> connected_host() const override;
  // Throws WebLinkCommandError with the service's reason; timed_out() for a reply that did not
  // come in time (or a chained fetch past its deadline).
  nlohmann::json run(WebLinkCommand command, std::int64_t id, std::int32_t value,
                     runtime::Millis timeout) override;

 private:
  timing::LinkCommandService& service_;
  cloud::TimingStoreService* store_;
};

}  // namespace pacenet::ops
