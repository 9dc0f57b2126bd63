#include "fake_cloud/test_ca.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace pacenet::tools {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

[[noreturn]] void fail(std::string_view step) {
  const unsigned long code = ERR_get_error();
  char reason[256] = "no detail";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(fmt::format("test CA: {} failed: {}", step, reason));
}

void check(int result, std::string_view step) {
  if (result <= 0) fail(step);
}

KeyPtr make_key() {
  // P-256: quick to make, even under sanitizers.
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) fail("key generation");
  return key;
}

void add_extension(X509* cert, X509V3_CTX& ctx, int nid, const std::string& value) {
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!extension) fail(fmt::format("extension {}={}", OBJ_nid2sn(nid), value));
  check(X509_add_ext(cert, extension.get(), -1), "adding an extension");
}

struct Subject {
  std::string common_name;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
};

// Signs a certificate for `subject_key`; without an issuer it is the self-signed CA.
CertPtr make_certificate(EVP_PKEY* subject_key, const Subject& subject, X509* issuer,
                         EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new");
  check(X509_set_version(cert.get(), 2), "version");

  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "serial number");
  serial[0] &= 0x7f;  // positive
  BignumPtr number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()))) {
    fail("serial number");
  }
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600)) {
    fail("validity");
  }
  check(X509_set_pubkey(cert.get(), subject_key), "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* organisation = reinterpret_cast<const unsigned char*>("PacenetRelay tests");
  const auto* common_name = reinterpret_cast<const unsigned char*>(subject.common_name.c_str());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, organisation, -1, -1, 0), "name");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, common_name, -1, -1, 0), "name");
  check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name), "issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  const bool ca = issuer == nullptr;
  add_extension(cert.get(), ctx, NID_basic_constraints,
                ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert.get(), ctx, NID_key_usage,
                ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(cert.get(), ctx, NID_subject_key_identifier, "hash");
  if (!ca) {
    add_extension(cert.get(), ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), ctx, NID_ext_key_usage, "serverAuth");
    std::string names;
    for (const auto& dns : subject.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : subject.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
    if (!names.empty()) add_extension(cert.get(), ctx, NID_subject_alt_name, names);
  }
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()), "signing");
  return cert;
}

template <class Write>
std::string to_pem(Write write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("BIO_new");
  check(write(bio.get()), "PEM encoding");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string certificate_pem(X509* cert) {
  return to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string key_pem(EVP_PKEY* key) {
  return to_pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

void write_file(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || ::fchmod(fd, mode) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::system_error(error, std::system_category(),
                            "test CA: cannot write " + path.string());
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::system_category(),
                              "test CA: cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

struct TestCa::Keys {
  KeyPtr key;
  CertPtr certificate;
};

TestCa::TestCa(std::filesystem::path dir, std::string_view stem, std::string_view common_name)
    : dir_(std::move(dir)),
      certificate_file_(dir_ / (std::string(stem) + ".pem")),
      key_file_(dir_ / (std::string(stem) + "-key.pem")),
      keys_(std::make_unique<Keys>()) {
  keys_->key = make_key();
  keys_->certificate = make_certificate(keys_->key.get(), Subject{std::string(common_name), {}, {}},
                                        nullptr, keys_->key.get());
  write_file(key_file_, key_pem(keys_->key.get()), 0600);
  write_file(certificate_file_, certificate_pem(keys_->certificate.get()), 0644);
}

TestCa::~TestCa() = default;

ServerCertificateFiles TestCa::issue_server(std::string_view stem,
                                            const std::vector<std::string>& dns_names,
                                            const std::vector<std::string>& ip_addresses) const {
  Subject subject{"", dns_names, ip_addresses};
  subject.common_name = !dns_names.empty()      ? dns_names.front()
                        : !ip_addresses.empty() ? ip_addresses.front()
                                                : std::string("fake cloud");
  KeyPtr key = make_key();
  CertPtr cert = make_certificate(key.get(), subject, keys_->certificate.get(), keys_->key.get());
  ServerCertificateFiles files{dir_ / (std::string(stem) + ".pem"),
                               dir_ / (std::string(stem) + "-key.pem")};
  write_file(files.key, key_pem(key.get()), 0600);
  write_file(files.certificate,
             certificate_pem(cert.get()) + certificate_pem(keys_->certificate.get()), 0644);
  return files;
}

}  // namespace pacenet::tools
