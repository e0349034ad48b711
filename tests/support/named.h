#pragma once

#include <string>

namespace tallisk::testing {

// An organisation record with only its uid and name set.
template <class Org>
Org Named(const std::string& uid, const std::string& name) {
  Org o;
  o.InstanceUID = uid;
  o.Name = name;
  return o;
}

}  // namespace tallisk::testing
