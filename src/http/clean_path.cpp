#include "http/clean_path.h"

namespace tallisk::http {

std::string CleanPath(std::string_view path) {
  // `out` ends with '/' throughout, so a segment is appended or dropped without bookkeeping.
  std::string out = "/";
  out.reserve(path.size() + 1);
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(i, end - i);
    if (segment == "..") {
      if (out.size() > 1) out.resize(out.rfind('/', out.size() - 2) + 1);
    } else if (segment != ".") {
      out.append(segment);
      out += '/';
    }
    i = end;
  }
  if (out.size() > 1 && !path.ends_with('/')) out.pop_back();
  return out;
}

}  // namespace tallisk::http
