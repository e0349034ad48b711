#include "veeam/transport/handshake_watch.h"

#include <new>

namespace tallisk::veeam::transport {
namespace {

using MarkRef = std::shared_ptr<HandshakeMark>;

void FreeMark(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<MarkRef*>(ptr);
}

int MarkIndex() {
  static const int kIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeMark);
  return kIndex;
}

void OnTlsInfo(const SSL* ssl, int where, int) {
  auto* ref = static_cast<MarkRef*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), MarkIndex()));
  if (ref == nullptr) return;
  if (where & SSL_CB_HANDSHAKE_START) {
    (*ref)->in_progress = true;
    (*ref)->started = std::chrono::steady_clock::now();
  }
  if (where & SSL_CB_HANDSHAKE_DONE) (*ref)->in_progress = false;
}

}  // namespace

bool HandshakeWatch::Attach(SSL_CTX* context) {
  // On the transport thread: running out of memory is this exchange's failure, not an exception.
  auto* ref = new (std::nothrow) MarkRef(mark_);
  if (ref == nullptr) return false;
  if (MarkIndex() < 0 || SSL_CTX_set_ex_data(context, MarkIndex(), ref) != 1) {
    delete ref;
    return false;
  }
  SSL_CTX_set_info_callback(context, OnTlsInfo);
  return true;
}

bool HandshakeWatch::Expired() {
  if (!expired_ && mark_->in_progress &&
      std::chrono::steady_clock::now() - mark_->started > limit_) {
    expired_ = true;
  }
  return expired_;
}

}  // namespace tallisk::veeam::transport
