#pragma once
// CloudTextChannel: what the record sender needs of the channel to the cloud service: hand over
// text messages, then have their delivery confirmed. Handing a text over proves nothing (it may
// sit in a buffer of a peer that no longer reads); only a confirmation does. The WebSocket
// channel (CloudSocketTextChannel) is the one the relay uses.

#include <string_view>

namespace pacenet::cloud {

class CloudTextChannel {
 public:
  virtual ~CloudTextChannel() = default;

  // Hands `text` over as one message. Returns once the channel has taken it; throws (a
  // std::exception) when it has not, for whatever reason. A throw also drops what the next
  // confirm_delivery() would have covered: the caller takes every text since the last
  // confirmation as not delivered.
  virtual void send_text(std::string_view text) = 0;

  // Returns once the peer has received every text handed over since the last confirm_delivery();
  // throws (a std::exception) when that cannot be proven in the channel's time-out: those texts
  // may or may not have arrived, and the caller sends them again. Either way the next call covers
  // only texts handed over after this one.
  virtual void confirm_delivery() = 0;
};

}  // namespace pacenet::cloud
