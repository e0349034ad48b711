#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallisk::sim {

// Whether an Accept-Encoding value allows gzip (listed, or "*", without q=0).
bool AcceptsGzip(std::string_view accept_encoding);

// `data` as one gzip member, at the fastest level: the simulator compresses every page it serves.
std::string Gzip(std::string_view data);

// A gzip member that inflates to `inflated_bytes` spaces, built without holding them: about a
// thousandth of that size.
std::string GzipBomb(std::size_t inflated_bytes);

}  // namespace tallisk::sim
