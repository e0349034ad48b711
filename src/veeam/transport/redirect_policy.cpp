#include "veeam/transport/redirect_policy.h"

namespace tallisk::veeam::transport {

bool KeepsAuthorization(const Origin& first, const Origin& next) {
  const std::string from = first.Authority();
  const std::string to = next.Authority();
  return to == from || to.ends_with("." + from);
}

}  // namespace tallisk::veeam::transport
