#pragma once
// CloudTextChannel: what the record sender needs of the channel to the cloud service: hand over
// one text message, or fail. The WebSocket channel (CloudSocketTextChannel) is the one the relay
// uses.

#include <string_view>

namespace pacenet::cloud {

class CloudTextChannel {
 public:
  virtual ~CloudTextChannel() = default;

  // Sends `text` as one message. Returns only once the channel has taken the text; throws (a
  // std::exception) when it has not, for whatever reason: the caller then keeps the text to try
  // again. Never logs and returns as if sent.
  virtual void send_text(std::string_view text) = 0;
};

}  // namespace pacenet::cloud
