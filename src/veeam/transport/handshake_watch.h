#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>

// curl has no time limit of its own for the TLS handshake (its connect limit covers TCP and TLS
// together, 30 s). OpenSSL's info callback marks where a handshake starts and ends, and the
// transfer's progress callback ends it once the handshake has run longer than the limit.
//
// The mark is written by OpenSSL's callback and read by the progress callback, both on the
// transport thread. A connection's SSL_CTX may outlive the request that opened it, so the mark is
// shared with the context through OpenSSL's ex_data and freed with it.
namespace tallisk::veeam::transport {

struct HandshakeMark {
  std::chrono::steady_clock::time_point started;
  bool in_progress = false;
};

class HandshakeWatch {
 public:
  explicit HandshakeWatch(std::chrono::milliseconds limit) : limit_(limit) {}

  // Hooks the watch into a context that is about to start a connection; false when OpenSSL could
  // not take it.
  bool Attach(SSL_CTX* context);
  // Whether the handshake in progress has run over the limit; remembered once true.
  bool Expired();
  bool Expired() const { return expired_; }

 private:
  std::shared_ptr<HandshakeMark> mark_ = std::make_shared<HandshakeMark>();
  std::chrono::milliseconds limit_;
  bool expired_ = false;
};

}  // namespace tallisk::veeam::transport
