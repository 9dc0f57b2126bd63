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

Poco::Net::Context::Ptr SslLibrary::client_context(const std::filesystem::path& ca_file) {
  ensure_initialized();
  Poco::Net::Context::Params params;
  params.caLocation = ca_file.string();
  params.loadDefaultCAs = ca_file.empty();
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  Poco::Net::Context::Ptr context =
      new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
  context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
  context->enableExtendedCertificateVerification(true);
  return context;
}

}  // namespace pacenet::cloud
