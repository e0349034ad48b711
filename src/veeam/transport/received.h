#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

// What one transfer received, gathered by curl's header and body callbacks on the transport
// thread: whether the answer's headers arrived (interim 1xx answers do not count), and its body up
// to a size limit, so a small compressed answer cannot inflate into all of memory. The body is
// kept with the decoder's padding spare after it, so it can be decoded where it lies.
namespace tallisk::veeam::transport {

// The spare kept past the body: what the decoder may read beyond a text (veeam/decode.h
// kBodyPadding; the client, which hands one to the other, checks in getRequest.cpp that they
// agree).
inline constexpr std::size_t kReceivedSpare = 64;

struct Received {
  CURL* easy = nullptr;
  std::size_t body_limit = 0;
  bool answered = false;  // the headers of an answer with status 200 or above arrived
  std::string body;
  // The final answer's Retry-After value as sent, trimmed; empty when it has none.
  std::string retry_after;
  bool too_large = false;      // the body passed body_limit; the transfer was stopped there
  bool out_of_memory = false;  // the body could not be stored; the transfer was stopped there
};

// CURLOPT_HEADERFUNCTION and CURLOPT_WRITEFUNCTION for a Received given as their data.
std::size_t OnReceivedHeader(char* data, std::size_t size, std::size_t count, void* answer);
std::size_t OnReceivedBody(char* data, std::size_t size, std::size_t count, void* answer);

}  // namespace tallisk::veeam::transport
