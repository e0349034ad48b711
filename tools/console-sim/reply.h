#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tallisk::sim {

// An answer before it meets the connection: the session adds framing, keep-alive and gzip.
struct Reply {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzipped = false;  // `body` is already gzip-compressed
};

inline Reply JsonReply(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

}  // namespace tallisk::sim
