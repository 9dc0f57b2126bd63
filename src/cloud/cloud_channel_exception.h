#pragma once
// The failure of the cloud WebSocket channel: an address that is not acceptable, a connection that
// was refused (certificate, upgrade answer) or did not open in time, or a send that did not go out.
// The message says which, and names the address. A message the service refused as too large
// (close code 1009) is told apart: that is the fault of a message, not of the channel.

#include <stdexcept>
#include <string>

namespace pacenet::cloud {

class CloudChannelException : public std::runtime_error {
 public:
  explicit CloudChannelException(const std::string& what, bool refused_as_too_big = false)
      : std::runtime_error(what), refused_as_too_big_(refused_as_too_big) {}

  bool refused_as_too_big() const { return refused_as_too_big_; }

 private:
  bool refused_as_too_big_;
};

}  // namespace pacenet::cloud
