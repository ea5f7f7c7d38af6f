// The tray icon of a Linux desktop, on the session D-Bus: an
// org.kde.StatusNotifierItem at /StatusNotifierItem with a com.canonical.dbusmenu
// menu at /MenuBar, registered with the org.kde.StatusNotifierWatcher whenever
// one owns that name, and desktop notifications through
// org.freedesktop.Notifications. KDE Plasma, GNOME with its AppIndicator
// extension, XFCE, Cinnamon, Waybar and the other hosts of the protocol show it.
//
// Loop-thread only: every call, and every menu action it runs, happens on the
// thread that polls fd().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace tavrolin::platform::detail {

class StatusNotifier {
 public:
  // What the item shows; `setup` outlives the object.
  struct Content {
    const TrayIconSetup* setup = nullptr;
    std::string tooltip;
  };

  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's
  // runtime folder) and puts the item and its menu on it. Null when there is
  // no bus, with the reason in `why`.
  static std::unique_ptr<StatusNotifier> connect(Content content, std::string& why);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // What to poll, and for how long at most (-1: no limit).
  int fd() const;
  short events() const;
  int timeout_ms() const;
  // Handles what came from the bus. False once the bus is gone.
  bool process();

  void set_tooltip(const std::string& text);
  // Builds the menu again; hosts are told only when it changed.
  void refresh_menu();
  // Asks the notification service for a notice; without one nothing happens.
  void notify(const std::string& title, const std::string& message);
  // Whether a watcher took the item (the icon is shown by a host).
  bool registered() const { return registered_; }
  // Once per object: a reason the icon is not shown yet (no watcher).
  std::string take_absence_note();

  // The item's bus name.
  const std::string& bus_name() const { return bus_name_; }

 private:
  struct Bus;
  StatusNotifier();
  void register_with_watcher();

  std::unique_ptr<Bus> bus_;
  Content content_;
  std::string bus_name_;
  std::vector<BuiltMenuItem> menu_;
  std::uint32_t revision_ = 1;
  bool registered_ = false;
  bool absence_noted_ = false;
  std::string absence_;

  friend struct StatusNotifierCallbacks;
};

// The item's pixmaps: the image as ARGB32 in network byte order, at its own
// size and at the smaller sizes hosts ask for (16, 22, 24, 32 and 48 pixels,
// where smaller than the image).
struct ArgbPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;
};
std::vector<ArgbPixmap> argb_pixmaps(const util::RgbaImage& image);

// A dbusmenu label: '_' marks a mnemonic there, so a plain one is doubled.
std::string menu_label(const std::string& text);

}  // namespace tavrolin::platform::detail
