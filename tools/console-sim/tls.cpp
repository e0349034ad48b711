/*
 * Builds a two-certificate chain in memory with OpenSSL and installs its leaf in a server context.
 * MakeCert runs twice: first for a self-signed CA, then for the server certificate, which takes
 * its issuer name and signature from that CA. The CA is written to disk only after the context has
 * accepted the certificate and key. Failures return text taken from OpenSSL's error queue.
 */
#include "tls.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace tallisk::sim {
namespace {

template <auto Free>
struct Deleter {
  // Deducing the pointer type lets one template serve each alias below, with the free function
  // fixed at compile time.
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

std::string OpenSslError(std::string_view what) {
  char text[256] = "unknown error";
  // Reports the oldest queued error, then drops the rest so a later failure can't pick up stale
  // text.
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return fmt::format("{}: {}", what, text);
}

// The certificate of `key` named `common_name`, signed by `issuer` (itself when null) with
// `issuer_key`, carrying the extensions given as (NID, value) pairs.
Result<Cert> MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                      std::initializer_list<std::pair<int, const char*>> extensions) {
  Cert cert(X509_new());
  Bignum serial(BN_new());
  if (!cert || !serial || BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Fail(OpenSslError("cannot make a certificate"));
  }
  X509_set_version(cert.get(), X509_VERSION_3);
  // Starting an hour in the past tolerates a client whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("console-sim"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Must follow the subject entries: a self-signed certificate copies its own subject here, which
  // would still be empty earlier.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer != nullptr ? issuer : cert.get()));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates from which "hash" and "keyid:always" are computed, so
  // the public key must already be set.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    Extension extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1) {
      return Fail(OpenSslError(fmt::format("cannot add the extension {}", value)));
    }
  }
  // Signing comes last because the signature covers everything set above; X509_sign returns the
  // signature's size, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
    return Fail(OpenSslError("cannot sign a certificate"));
  }
  return cert;
}

}  // namespace

Status SetUpTls(boost::asio::ssl::context& context, const std::string& ca_file) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return Fail(OpenSslError("cannot make a key"));
  auto ca = MakeCert(ca_key.get(), "console-sim throwaway CA", nullptr, ca_key.get(),
                     {{NID_basic_constraints, "critical,CA:TRUE"},
                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                      {NID_subject_key_identifier, "hash"}});
  if (!ca) return std::unexpected(ca.error());
  // The authority key identifier is taken from the CA's subject key identifier, so the CA must
  // carry that extension. Clients match the host they dialled against the alternative names.
  auto server = MakeCert(server_key.get(), "localhost", ca->get(), ca_key.get(),
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return std::unexpected(server.error());

  SSL_CTX* native = context.native_handle();
  // The context takes its own references, so the local owners can still free theirs on return.
  if (SSL_CTX_use_certificate(native, server->get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, server_key.get()) != 1 ||
      SSL_CTX_check_private_key(native) != 1) {
    return Fail(OpenSslError("cannot load the server certificate"));
  }
  Bio out(BIO_new_file(ca_file.c_str(), "w"));
  // Flushing here makes a failed write of buffered bytes show up as an error instead of being lost
  // when the BIO is freed.
  if (!out || PEM_write_bio_X509(out.get(), ca->get()) != 1 || BIO_flush(out.get()) != 1) {
    return Fail(OpenSslError(fmt::format("cannot write the CA certificate to {}", ca_file)));
  }
  return {};
}

}  // namespace tallisk::sim
