#pragma once

#include <map>
#include <string>
#include <vector>

namespace tallisk::veeam {

// Query parameters or form fields: each key with its values, in order. std::map keeps the keys in
// ascending byte order (char_traits<char> compares as unsigned char).
using Params = std::map<std::string, std::vector<std::string>>;

// "key=value" pairs joined by "&", keys ascending, both escaped as URL query components: ASCII
// letters, digits and "-_.~" stay, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string EncodeQuery(const Params& params);

}  // namespace tallisk::veeam
