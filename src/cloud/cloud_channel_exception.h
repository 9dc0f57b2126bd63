#pragma once
// The failure of the cloud WebSocket channel: an address that is not acceptable, a connection that
// was refused (certificate, upgrade answer) or did not open in time, or a send that did not go out.
// The message says which, and names the address.

#include <stdexcept>

namespace pacenet::cloud {

class CloudChannelException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pacenet::cloud
