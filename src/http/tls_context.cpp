#include "http/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/logger.h"
#include "util/file_exposure.h"

namespace tallisk::http {
namespace {

namespace ssl = boost::asio::ssl;

// Lives as long as the context, which holds a pointer to it for the verify callback.
struct Holder {
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  std::vector<std::string> allowed_sans;
  ssl::context context{ssl::context::tls_server};
};

// The oldest error OpenSSL queued, as text; the queue is emptied.
std::string OpenSSLError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS library error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ':';
    out += n;
  }
  return out;
}

// The names of a certificate's subject alternative names, written as they are compared:
// DNS names, e-mail addresses and URIs as given, IP addresses in their usual text form.
std::vector<std::string> SubjectAltNames(X509* cert) {
  std::vector<std::string> out;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    switch (name->type) {
      case GEN_DNS:
      case GEN_EMAIL:
      case GEN_URI: {
        const ASN1_IA5STRING* s = name->d.ia5;
        out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<std::size_t>(ASN1_STRING_length(s)));
        break;
      }
      case GEN_IPADD: {
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        const int length = ASN1_STRING_length(ip);
        char text[INET6_ADDRSTRLEN] = {};
        const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
        if (family != 0 && inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text)) {
          out.emplace_back(text);
        }
        break;
      }
      default:
        break;
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

bool Verifies(ClientAuth policy) {
  return policy == ClientAuth::kVerifyClientCertIfGiven ||
         policy == ClientAuth::kRequireAndVerifyClientCert;
}

bool NameAllowed(const Holder& holder, X509* leaf) {
  if (holder.allowed_sans.empty()) return true;
  if (leaf == nullptr) return false;
  for (const std::string& name : SubjectAltNames(leaf)) {
    if (std::find(holder.allowed_sans.begin(), holder.allowed_sans.end(), name) !=
        holder.allowed_sans.end()) {
      return true;
    }
  }
  return false;
}

// Replaces OpenSSL's chain check for client certificates: verifies the chain only for the
// policies that ask for it, then checks the leaf against the allowed names.
int VerifyClient(X509_STORE_CTX* store, void* arg) {
  const auto* holder = static_cast<const Holder*>(arg);
  if (Verifies(holder->client_auth) && X509_verify_cert(store) != 1) return 0;
  if (NameAllowed(*holder, X509_STORE_CTX_get0_cert(store))) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Where a context keeps its holder, to judge connections made under another context.
int HolderIndex() {
  static const int kIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// With no suites configured, TLS 1.2 offers what Go's defaults allow: ephemeral key exchange
// and authenticated encryption only.
constexpr const char* kDefaultCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Adds every certificate of the PEM text to the trust store and to the list of CA names sent
// to clients.
Status AddClientCAs(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return Fail(OpenSSLError());
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    const bool ok = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert) == 1 &&
                    SSL_CTX_add_client_CA(ctx, cert) == 1;
    X509_free(cert);
    if (!ok) {
      BIO_free(bio);
      return Fail(OpenSSLError());
    }
    ++added;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the PEM text is reported as an error
  if (added == 0) return Fail("no certificate found");
  return {};
}

// Never prompt for a passphrase: an encrypted key is an error, not a hang on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

Status Configure(Holder& h, const TLSServerConfig& c) {
  SSL_CTX* ctx = h.context.native_handle();
  SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
  long options = SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION;
  if (c.prefer_server_cipher_suites) options |= SSL_OP_CIPHER_SERVER_PREFERENCE;
  SSL_CTX_set_options(ctx, options);
  if (SSL_CTX_set_min_proto_version(ctx, static_cast<int>(c.min_version)) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, static_cast<int>(c.max_version)) != 1) {
    return Fail("min_version/max_version: " + OpenSSLError());
  }
  if (!c.cipher_suites.empty() &&
      SSL_CTX_set_cipher_list(ctx, Join(c.cipher_suites).c_str()) != 1) {
    return Fail("cipher_suites: " + OpenSSLError());
  }
  if (c.cipher_suites.empty() && SSL_CTX_set_cipher_list(ctx, kDefaultCipherList) != 1) {
    return Fail("cipher suites: " + OpenSSLError());
  }
  if (!c.curve_preferences.empty() &&
      SSL_CTX_set1_groups_list(ctx, Join(c.curve_preferences).c_str()) != 1) {
    return Fail("curve_preferences: " + OpenSSLError());
  }

  boost::system::error_code ec;
  if (!c.cert.empty()) {
    h.context.use_certificate_chain(boost::asio::buffer(c.cert), ec);
  } else {
    h.context.use_certificate_chain_file(c.cert_file.string(), ec);
  }
  if (ec) {
    ERR_clear_error();
    return Fail(c.cert.empty() ? log::Format("cert_file %s: %s", c.cert_file.string(), ec.message())
                               : log::Format("cert: %s", ec.message()));
  }
  if (!c.key.empty()) {
    h.context.use_private_key(boost::asio::buffer(c.key), ssl::context::pem, ec);
  } else {
    // Anyone who may change the key may pose as this server; anyone who may read it, too.
    if (Result<util::Exposure> exposure = util::ExposureOf(c.key_file); !exposure) {
      return Fail(log::Format("key_file %s: %s", c.key_file.string(), exposure.error().message));
    } else if (*exposure == util::Exposure::kWritable) {
      return Fail(log::Format("key_file %s: writable by group or others", c.key_file.string()));
    } else if (*exposure == util::Exposure::kReadable) {
      log::Warn("web config: key_file %s is readable by group or others", c.key_file.string());
    }
    h.context.use_private_key_file(c.key_file.string(), ssl::context::pem, ec);
  }
  if (ec || SSL_CTX_check_private_key(ctx) != 1) {
    const std::string why = ec ? ec.message() : OpenSSLError();
    ERR_clear_error();
    return Fail(c.key.empty() ? log::Format("key_file %s: %s", c.key_file.string(), why)
                              : log::Format("key: %s", why));
  }

  if (c.client_auth == ClientAuth::kNoClientCert) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return {};
  }
  if (!c.client_ca.empty() || !c.client_ca_file.empty()) {
    Result<std::string> pem = c.client_ca;
    if (c.client_ca.empty()) pem = ReadConfigFile(c.client_ca_file);
    // A CA file is handed around as public: a key in it is a key leaked.
    if (pem && pem->find("PRIVATE KEY-----") != std::string::npos) {
      pem = Fail("holds a private key, which a CA file must not");
    }
    Status added = pem ? AddClientCAs(ctx, *pem) : Status(std::unexpected(pem.error()));
    if (!added) {
      return Fail(c.client_ca.empty()
                      ? log::Format("client_ca_file %s: %s", c.client_ca_file.string(),
                                    added.error().message)
                      : log::Format("client_ca: %s", added.error().message));
    }
  } else if (Verifies(c.client_auth) && SSL_CTX_set_default_verify_paths(ctx) != 1) {
    // Only an optional certificate is verified without a CA of the operator's: against the
    // system's roots.
    return Fail("client certificates: system roots: " + OpenSSLError());
  }
  const bool required = c.client_auth == ClientAuth::kRequireAnyClientCert ||
                        c.client_auth == ClientAuth::kRequireAndVerifyClientCert;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | (required ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                     nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, VerifyClient, &h);
  // A resumed session would keep the client certificate of the first handshake without checking
  // it again (an expired one included): every connection does a full handshake.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(ctx, 0);
  static constexpr unsigned char kSessionContext[] = "tallisk";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  return {};
}

}  // namespace

Result<std::shared_ptr<ssl::context>> MakeTLSContext(const TLSServerConfig& config) {
  std::shared_ptr<Holder> holder;
  try {
    holder = std::make_shared<Holder>();
  } catch (const std::exception& e) {  // the context could not be created
    return Fail(std::string("TLS context: ") + e.what());
  }
  holder->client_auth = config.client_auth;
  holder->allowed_sans = config.client_allowed_sans;
  if (HolderIndex() < 0 ||
      SSL_CTX_set_ex_data(holder->context.native_handle(), HolderIndex(), holder.get()) != 1) {
    return Fail("TLS context: " + OpenSSLError());
  }
  if (auto configured = Configure(*holder, config); !configured) {
    return std::unexpected(configured.error());
  }
  // The context shares the holder's life, so the verify callback's argument outlives it.
  return std::shared_ptr<ssl::context>(holder, &holder->context);
}

bool TLSClientAllowed(SSL* ssl, boost::asio::ssl::context& current) {
  SSL_CTX* policy = current.native_handle();
  // Judged under this very policy during the handshake.
  if (SSL_get_SSL_CTX(ssl) == policy) return true;
  const auto* holder = static_cast<const Holder*>(SSL_CTX_get_ex_data(policy, HolderIndex()));
  if (holder == nullptr) return false;
  const ClientAuth auth = holder->client_auth;
  if (auth == ClientAuth::kNoClientCert || auth == ClientAuth::kRequestClientCert) return true;
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (leaf == nullptr) return auth == ClientAuth::kVerifyClientCertIfGiven;
  if (Verifies(auth)) {
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> store(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
    // On a server the chain the client sent comes without its leaf.
    const bool verified = store &&
                          X509_STORE_CTX_init(store.get(), SSL_CTX_get_cert_store(policy), leaf,
                                              SSL_get_peer_cert_chain(ssl)) == 1 &&
                          X509_STORE_CTX_set_default(store.get(), "ssl_client") == 1 &&
                          X509_verify_cert(store.get()) == 1;
    ERR_clear_error();
    if (!verified) return false;
  }
  return NameAllowed(*holder, leaf);
}

}  // namespace tallisk::http
