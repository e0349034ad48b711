#include "veeam/transport/origin.h"

#include <curl/curl.h>

#include <algorithm>

#include "util/ascii.h"
#include "util/url_scheme.h"
#include "veeam/transport/curl_handles.h"

namespace tallisk::veeam::transport {
namespace {

std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  const CurlText owner(text);
  std::string out(text);
  for (char& c : out) c = util::AsciiLower(c);
  return out;
}

// "%XX" escapes decoded; anything else, a malformed escape included, kept as written.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && util::HexDigitValue(text[i + 1]) >= 0 &&
        util::HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(util::HexDigitValue(text[i + 1]) * 16 +
                                      util::HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

UserInfoSplit SplitUserInfo(std::string_view url) {
  const std::size_t separator = url.find("://");
  const std::size_t start = separator == std::string_view::npos ? 0 : separator + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return {std::string(url), {}, {}};
  const std::string_view info = url.substr(start, at);
  const std::size_t colon = info.find(':');
  UserInfoSplit out;
  out.url = std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
  out.user = PercentDecoded(info.substr(0, colon));
  if (colon != std::string_view::npos) out.password = PercentDecoded(info.substr(colon + 1));
  return out;
}

std::string SchemeOf(std::string_view url) {
  std::string scheme(url.substr(0, util::SchemeLength(url)));
  for (char& c : scheme) c = util::AsciiLower(c);
  return scheme;
}

Result<Origin> OriginOf(const std::string& url) {
  const Url parsed(curl_url());
  if (!parsed) return Fail("out of memory");
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      rc != CURLUE_OK) {
    return Fail(curl_url_strerror(rc));
  }
  auto scheme = Part(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = Part(parsed.get(), CURLUPART_HOST, 0);
  auto port = Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return Fail("URL without a host");
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

}  // namespace tallisk::veeam::transport
