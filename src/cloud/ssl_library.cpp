#include "cloud/ssl_library.h"

#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLManager.h>

#include <csignal>

namespace pacenet::cloud {

namespace {

class Initialised {
 public:
  Initialised() {
    // OpenSSL writes to sockets without MSG_NOSIGNAL: a write to a connection the peer has closed
    // must fail, not end the process. A handler someone else installed is left alone.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      std::signal(SIGPIPE, SIG_IGN);
    }
    Poco::Net::initializeSSL();
    // Make the manager exist before this object is complete, so that it is destroyed after it:
    // uninitializeSSL() uses the manager.
    Poco::Net::SSLManager::instance();
  }
  ~Initialised() { Poco::Net::uninitializeSSL(); }
  Initialised(const Initialised&) = delete;
  Initialised& operator=(const Initialised&) = delete;
};

}  // namespace

void SslLibrary::ensure_initialized() { static const Initialised initialised; }

}  // namespace pacenet::cloud
