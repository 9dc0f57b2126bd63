#pragma once
// POCO's TLS library set-up, done once per process by whoever first needs it, and the one way the
// relay's clients make their TLS context.

#include <Poco/Net/Context.h>

#include <filesystem>

namespace pacenet::cloud {

class SslLibrary {
 public:
  // Initialises POCO NetSSL (and through it OpenSSL) on the first call; later calls return at once.
  // It is uninitialised when the process ends. Also makes SIGPIPE ignored when nobody has set a
  // handler for it (see the .cpp). Safe to call from any thread.
  static void ensure_initialized();

  // A client context that verifies strictly (POCO skips the host name check for "localhost" in
  // the weaker modes) and speaks TLS 1.2 or later, trusting `ca_file`, or the system's CAs when it
  // is empty. Initialises the library first. Throws Poco::Exception when the CAs cannot be loaded.
  static Poco::Net::Context::Ptr client_context(const std::filesystem::path& ca_file);
};

}  // namespace pacenet::cloud
