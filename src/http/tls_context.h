#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "http/web_config.h"
#include "util/error.h"

namespace tallisk::http {

// A server TLS context built from the configuration: certificate and key, protocol versions,
// cipher suites for TLS 1.2 and below, curves, and the client certificate policy with its CA
// and allowed subject alternative names (checked during the handshake; a client whose leaf
// certificate names none of them is refused). Reads the files the configuration names, so a
// missing or broken file, or a key that does not match the certificate, is an error that names
// the setting. The returned context is not changed afterwards and may be shared by any number
// of connections on any threads, as OpenSSL allows for a context in use.
Result<std::shared_ptr<boost::asio::ssl::context>> MakeTLSContext(const TLSServerConfig& config);

// Whether the client of an established connection (`ssl`) would be admitted by the client
// certificate policy of `current`, a context made by MakeTLSContext: its certificate is checked
// against that policy's CA, the time now and its allowed names. A connection made under
// `current` itself was checked by its handshake. Safe to call on any thread for connections of
// its own.
bool TLSClientAllowed(SSL* ssl, boost::asio::ssl::context& current);

}  // namespace tallisk::http
