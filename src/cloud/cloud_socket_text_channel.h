#pragma once
// CloudSocketTextChannel: the relay's WebSocket channel (CloudSocketHolder) as the record sender's
// CloudTextChannel. The holder connects on demand, throws CloudChannelException when a text does
// not go out, and confirms delivery with a ping and its pong, which is what the interface asks.
//
// Thread-safety: as CloudSocketHolder::send_text.

#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_text_channel.h"

namespace pacenet::cloud {

class CloudSocketTextChannel final : public CloudTextChannel {
 public:
  // `holder` must outlive this object.
  explicit CloudSocketTextChannel(CloudSocketHolder& holder) : holder_(holder) {}

  void send_text(std::string_view text) override { holder_.send_text(text); }
  void confirm_delivery() override { holder_.confirm_delivery(); }

 private:
  CloudSocketHolder& holder_;
};

}  // namespace pacenet::cloud
