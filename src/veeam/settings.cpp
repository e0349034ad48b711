#include "veeam/settings.h"

namespace tallisk::veeam {

std::string URL;
std::string Username;
std::string Password;

}  // namespace tallisk::veeam
