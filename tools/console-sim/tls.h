#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

#include "util/error.h"

namespace tallisk::sim {

// Makes a throwaway CA and, signed by it, a certificate for 127.0.0.1 and localhost (EC P-256
// keys that never leave memory), loads the server's certificate and key into `context` and
// writes the CA certificate as PEM to `ca_file`, for clients to trust through SSL_CERT_FILE.
Status SetUpTls(boost::asio::ssl::context& context, const std::string& ca_file);

}  // namespace tallisk::sim
