#include "veeam/transport/console_address.h"

#include "veeam/transport/origin.h"

namespace tallisk::veeam {

std::string URL;
std::string URLUser;
std::string URLPassword;

void SetConsoleAddress(std::string_view url) {
  UserInfoSplit split = SplitUserInfo(url);
  URL = std::move(split.url);
  URLUser = std::move(split.user);
  URLPassword = std::move(split.password);
}

}  // namespace tallisk::veeam
