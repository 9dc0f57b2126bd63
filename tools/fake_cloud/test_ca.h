#pragma once
// A certificate authority made on the spot for tests: a fresh key and self-signed certificate,
// and server certificates signed by it for the names a test asks for. Everything is written as PEM
// files into a directory the caller gives (key files readable by the owner only, mode 0600), so
// that a TLS client can trust exactly this CA through its CA-file setting.
//
// Thread-safety: issue_server() may be called from several threads; the files it writes must not
// collide (use distinct stems).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::tools {

// The files of one issued server certificate.
struct ServerCertificateFiles {
  std::filesystem::path certificate;  // PEM: the server certificate, then the CA certificate
  std::filesystem::path key;          // PEM: the server's private key (0600)
};

class TestCa {
 public:
  // Makes the CA and writes <dir>/<stem>.pem and <dir>/<stem>-key.pem. `dir` must exist.
  // Throws std::runtime_error (with OpenSSL's reason) when a step fails.
  explicit TestCa(std::filesystem::path dir, std::string_view stem = "test-ca",
                  std::string_view common_name = "Fake Cloud Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // Issues a server certificate, valid from an hour ago for two days, for the DNS names and IP
  // addresses given (its subject alternative names; the first DNS name, or else the first address,
  // is also its common name). Writes <dir>/<stem>.pem and <dir>/<stem>-key.pem.
  ServerCertificateFiles issue_server(std::string_view stem,
                                      const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses) const;

  // The CA certificate (what a client puts in its CA-file setting).
  const std::filesystem::path& certificate_file() const { return certificate_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  struct Keys;

  std::filesystem::path dir_;
  std::filesystem::path certificate_file_;
  std::filesystem::path key_file_;
  std::unique_ptr<Keys> keys_;
};

}  // namespace pacenet::tools
