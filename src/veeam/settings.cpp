/*
 * Holds the sign-in settings and wipes the password from memory and environment together.
 */
#include "veeam/settings.h"

#include "veeam/secret_wipe.h"

namespace tallisk::veeam {

std::string Username;
std::string Password;
std::string PasswordVariable;

void ForgetPassword() {
  WipeText(Password);
  WipeEnvironmentValue(PasswordVariable);
}

}  // namespace tallisk::veeam
