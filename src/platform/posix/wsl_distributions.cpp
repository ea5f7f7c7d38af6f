#include "platform/wsl_distributions.h"

namespace tavrolin::platform {

std::vector<std::string> wsl_distributions() { return {}; }

std::optional<std::vector<std::string>> running_wsl_distributions(double) { return std::vector<std::string>{}; }

}  // namespace tavrolin::platform
