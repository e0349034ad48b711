#include "veeam/transport/received.h"

#include <strings.h>

#include <algorithm>
#include <new>
#include <string_view>

namespace tallisk::veeam::transport {

std::size_t OnReceivedHeader(char* data, std::size_t size, std::size_t count, void* userp) {
  auto& answer = *static_cast<Received*>(userp);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    answer.body.clear();
    answer.retry_after.clear();
  } else if (constexpr std::string_view kName = "retry-after:";
             line.size() > kName.size() &&
             strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    answer.retry_after.assign(value.substr(0, 64));
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(answer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) answer.answered = true;
  }
  return size * count;
}

namespace {

// Room for `needed` bytes of text and the decoder's padding after them, grown geometrically. The
// first time, an announced length (of the body as sent: compressed, it is only a start) sizes the
// buffer at once, so a plain answer is not copied on every doubling.
void MakeRoom(Received& answer, std::size_t needed) {
  std::string& body = answer.body;
  if (body.capacity() >= needed + kReceivedSpare) return;
  std::size_t want = std::max(needed, 2 * body.capacity());
  if (body.empty()) {
    curl_off_t announced = -1;
    if (answer.easy != nullptr &&
        curl_easy_getinfo(answer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0) {
      want = std::max(want, std::min(static_cast<std::size_t>(announced), answer.body_limit));
    }
  }
  body.reserve(want + kReceivedSpare);
}

}  // namespace

std::size_t OnReceivedBody(char* data, std::size_t size, std::size_t count, void* userp) {
  auto& answer = *static_cast<Received*>(userp);
  const std::size_t n = size * count;
  if (n > answer.body_limit - answer.body.size()) {
    answer.too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  try {
    MakeRoom(answer, answer.body.size() + n);
    answer.body.append(data, n);
    // Zeroes the padding (within the room just made, so nothing moves): the parser reads it, and
    // its content then never depends on what the allocator left there.
    answer.body.append(kReceivedSpare, '\0');
    answer.body.resize(answer.body.size() - kReceivedSpare);
  } catch (const std::bad_alloc&) {
    answer.out_of_memory = true;
    return 0;
  }
  return n;
}

}  // namespace tallisk::veeam::transport
