#pragma once

#include <string>
#include <string_view>

namespace tallisk::sim {

// Whether an Accept-Encoding value allows gzip (listed, or "*", without q=0).
bool AcceptsGzip(std::string_view accept_encoding);

// `data` as one gzip member, at the fastest level: the simulator compresses every page it serves.
std::string Gzip(std::string_view data);

}  // namespace tallisk::sim
