#pragma once
// What the cloud WebSocket channel needs to know: where the service is, whom to trust, how long
// each network step may take, and which identity headers go on the upgrade request.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "runtime/clock.h"

namespace pacenet::cloud {

// The identity headers for the next upgrade request (name → value); an empty map adds none. Asked
// for on every connect, so a login or logout between two connects is taken into account.
using CloudHeaderProvider = std::function<std::map<std::string, std::string>()>;

struct CloudSocketSettings {
  // wss://host[:port]/path[?query]; any other scheme is refused when the channel is made.
  std::string address;
  // PEM file of the certificate authorities trusted for the service. Empty: the system's store.
  // Either way the chain and the host name are verified.
  std::filesystem::path ca_file;
  // Each TCP connect attempt (over every address the host name resolves to, together).
  runtime::Millis connect_timeout{10'000};
  // How long CloudSocketHolder::send_text waits for a connect it started to open.
  runtime::Millis open_timeout{10'000};
  // One blocked write: a frame that cannot be handed to the network in this time breaks the
  // connection.
  runtime::Millis send_timeout{10'000};
  // The TLS handshake, the upgrade answer, and the rest of a frame once its first bytes have come.
  // An idle connection may stay silent for any length of time.
  runtime::Millis receive_timeout{10'000};
  // How long CloudSocketHolder::confirm_delivery waits for the answer to its ping.
  runtime::Millis confirm_timeout{10'000};
  // Asked for on every connect; it may throw (a std::exception) to keep the connect from going
  // out (no usable login where one is required): the connect then fails with that text.
  CloudHeaderProvider identity_headers;
  // Told, on the channel's thread, when the service answers an upgrade with 401 or 403.
  std::function<void(const std::string& why)> on_login_refused;
};

}  // namespace pacenet::cloud
