/*
 * Supplies no identifier on POSIX: the answer is always nullopt.
 */
#include "platform/machine_id.h"

namespace tavrolin::platform {

std::optional<std::string> machine_id() { return std::nullopt; }

}  // namespace tavrolin::platform
