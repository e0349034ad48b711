#pragma once

#include <openssl/ssl.h>

#include <string>

#include "util/error.h"

// Certificates of a private CA (a self-signed console) trusted on top of the system's roots, for
// the console and for an HTTPS proxy alike. Naming them in SSL_CERT_FILE instead would replace the
// system's roots, which a proxy signed by a public CA still needs.
//
// Loaded once by the configuration step before any task starts, read-only afterwards.
namespace tallisk::veeam::transport {

// Reads every PEM certificate of `path`; fails when the file cannot be read or holds none. The
// error text names the problem only: the caller names the setting and the file.
[[nodiscard]] Status LoadCAFile(const std::string& path);

// Forgets the certificates loaded so far (tests only).
void ClearCAFile();

// Adds the loaded certificates to the trust store of a context about to verify a peer.
void AddLoadedCAs(SSL_CTX* context);

}  // namespace tallisk::veeam::transport
