#include "veeam/transport/trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

namespace tallisk::veeam::transport {
namespace {

struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

std::vector<Certificate>& Loaded() {
  static std::vector<Certificate> certificates;
  return certificates;
}

}  // namespace

Status LoadCAFile(const std::string& path) {
  ERR_clear_error();
  errno = 0;
  const std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "r"));
  if (!file) {
    return Fail(errno != 0 ? std::generic_category().message(errno) : "the file cannot be opened");
  }
  std::vector<Certificate> read;
  while (X509* cert = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
    read.emplace_back(cert);
  }
  // Reading ends with "no start line" at the end of the file; anything else is a broken file.
  const unsigned long last = ERR_peek_last_error();
  ERR_clear_error();
  if (last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE) {
    return Fail("not a valid PEM certificate file");
  }
  if (read.empty()) return Fail("no PEM certificate in it");
  Loaded() = std::move(read);
  return {};
}

void ClearCAFile() { Loaded().clear(); }

void AddLoadedCAs(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (store == nullptr) return;
  // curl may hand the same cached store to later connections, which already hold the
  // certificates; adding one twice changes nothing, so the result is not checked.
  for (const Certificate& cert : Loaded()) X509_STORE_add_cert(store, cert.get());
  ERR_clear_error();
}

}  // namespace tallisk::veeam::transport
