/*
 * These libcurl callbacks gather one answer into the Answer behind userp; returning fewer bytes
 * than given aborts the transfer, and the flags record why.
 */
#include "veeam/answer.h"

#include <new>
#include <string_view>

namespace tallisk::veeam {

std::size_t OnAnswerHeader(char* data, std::size_t size, std::size_t count, void* userp) {
  auto& answer = *static_cast<Answer*>(userp);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    answer.body.clear();
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(answer.easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim 1xx header blocks also end in a blank line but are not the answer.
    if (status >= 200) answer.answered = true;
  }
  return size * count;
}

std::size_t OnAnswerBody(char* data, std::size_t size, std::size_t count, void* userp) {
  auto& answer = *static_cast<Answer*>(userp);
  const std::size_t n = size * count;
  // Subtracting from the limit avoids the overflow that adding n could cause.
  if (n > answer.bodyLimit - answer.body.size()) {
    answer.tooLarge = true;
    return 0;  // curl ends the transfer with a write error
  }
  // An exception must not unwind through curl's C code.
  try {
    answer.body.append(data, n);
  } catch (const std::bad_alloc&) {
    answer.outOfMemory = true;
    return 0;
  }
  return n;
}

}  // namespace tallisk::veeam
