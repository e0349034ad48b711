#pragma once

#include <string>
#include <string_view>

namespace tallisk::http {

// The canonical form of a URL path: rooted, runs of '/' collapsed, "." and ".." segments
// resolved lexically (".." never climbs above the root), a trailing '/' kept; "" becomes "/".
std::string CleanPath(std::string_view path);

}  // namespace tallisk::http
