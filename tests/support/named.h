#pragma once

#include <string>

namespace tallisk::testing {

// An organisation record with only its uid and name set.
template <class Org>
Org Named(std::string uid, std::string name) {
  Org o;
  o.InstanceUID = std::move(uid);
  o.Name = std::move(name);
  return o;
}

}  // namespace tallisk::testing
