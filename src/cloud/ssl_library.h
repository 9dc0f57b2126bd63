#pragma once
// POCO's TLS library set-up, done once per process by whoever first needs it.

namespace pacenet::cloud {

class SslLibrary {
 public:
  // Initialises POCO NetSSL (and through it OpenSSL) on the first call; later calls return at once.
  // It is uninitialised when the process ends. Also makes SIGPIPE ignored when nobody has set a
  // handler for it (see the .cpp). Safe to call from any thread.
  static void ensure_initialized();
};

}  // namespace pacenet::cloud
