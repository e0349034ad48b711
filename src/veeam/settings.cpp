#include "veeam/settings.h"

#include "veeam/origin.h"
#include "veeam/secret_wipe.h"

namespace tallisk::veeam {

std::string URL;
std::string Username;
std::string Password;
std::string PasswordVariable;
std::string URLUser;
std::string URLPassword;

void SetConsoleAddress(std::string_view url) {
  UserInfoSplit split = SplitUserInfo(url);
  URL = std::move(split.url);
  URLUser = std::move(split.user);
  URLPassword = std::move(split.password);
}

void ForgetPassword() {
  WipeText(Password);
  WipeEnvironmentValue(PasswordVariable);
}

}  // namespace tallisk::veeam
