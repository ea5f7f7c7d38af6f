// No registry here: no autostart entry exists and none is written.
#include "platform/login_item.h"

namespace tavrolin::platform {

bool login_items_supported() { return false; }
bool login_item_exists(const std::string&) { return false; }
std::optional<std::string> login_item_command(const std::string&) { return std::nullopt; }
bool set_login_item(const std::string&, const std::string&) { return false; }
void remove_login_item(const std::string&) {}

}  // namespace tavrolin::platform
