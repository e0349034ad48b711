#include "veeam/transport/curl_share.h"

#include <mutex>

namespace tallisk::veeam::transport {
namespace {

struct Locks {
  std::mutex by_data[CURL_LOCK_DATA_LAST];
};

void Lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<Locks*>(userp)->by_data[data].lock();
}

void Unlock(CURL*, curl_lock_data data, void* userp) {
  static_cast<Locks*>(userp)->by_data[data].unlock();
}

}  // namespace

CURLSH* CurlShare() {
  static CURLSH* const kShare = []() -> CURLSH* {
    CURLSH* s = curl_share_init();
    if (s == nullptr) return nullptr;
    auto* locks = new Locks;  // lives as long as the share, that is for ever
    if (curl_share_setopt(s, CURLSHOPT_LOCKFUNC, Lock) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, Unlock) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_USERDATA, locks) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      curl_share_cleanup(s);
      delete locks;
      return nullptr;
    }
    return s;
  }();
  return kShare;
}

}  // namespace tallisk::veeam::transport
