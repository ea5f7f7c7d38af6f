#include "platform/tray.h"

#include <utility>

namespace tavrolin::platform {

TrayMenuItem TrayMenuItem::label(std::function<std::string()> text) {
  TrayMenuItem item;
  item.kind = Kind::Text;
  item.text = std::move(text);
  return item;
}

TrayMenuItem TrayMenuItem::separator() {
  TrayMenuItem item;
  item.kind = Kind::Separator;
  return item;
}

TrayMenuItem TrayMenuItem::command(std::string text, std::function<void()> action,
                                   std::function<bool()> checked) {
  TrayMenuItem item;
  item.kind = Kind::Action;
  item.text = [t = std::move(text)] { return t; };
  item.action = std::move(action);
  item.checked = std::move(checked);
  return item;
}

std::vector<BuiltMenuItem> build_menu(const std::vector<TrayMenuItem>& items) {
  std::vector<BuiltMenuItem> built;
  built.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TrayMenuItem& item = items[i];
    if (item.shown) {
      bool shown = false;
      try {
        shown = item.shown();
      } catch (const std::exception&) {
        // The part behind the item failed: the item is left out this time.
      }
      if (!shown) continue;
    }
    BuiltMenuItem b;
    b.index = i;
    b.kind = item.kind;
    b.enabled = item.kind == TrayMenuItem::Kind::Action;
    try {
      if (item.text) b.text = item.text();
    } catch (const std::exception&) {
      // The part behind the item failed: an empty line this time.
    }
    try {
      if (item.checked) b.checked = item.checked();
    } catch (const std::exception&) {
      // The login-item store could not be read: unchecked this time.
    }
    built.push_back(std::move(b));
  }
  return built;
}

}  // namespace tavrolin::platform
