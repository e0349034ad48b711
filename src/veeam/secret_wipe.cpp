/*
 * Erases secrets in place with OPENSSL_cleanse, which the compiler does not drop as it may a
 * memset before a release.
 */
#include "veeam/secret_wipe.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstring>

namespace tallisk::veeam {

void WipeText(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
  text.shrink_to_fit();
}

void WipeEnvironmentValue(std::string_view name) {
  if (name.empty()) return;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    char* text = *entry;
    // The '=' test keeps "PASS" from matching "PASSWORD=x". The loop goes on after a match, so
    // duplicate entries are wiped too.
    if (std::strncmp(text, name.data(), name.size()) != 0 || text[name.size()] != '=') continue;
    char* value = text + name.size() + 1;
    OPENSSL_cleanse(value, std::strlen(value));
  }
}

}  // namespace tallisk::veeam
