// The notification-area icon with its menu.
//
// Windows: a Shell_NotifyIconW icon owned by a hidden window of class
// TRAY_WINDOW_CLASS; the menu is a popup built from the item list. Linux: a
// StatusNotifierItem with its menu on the session bus where a tray host is
// there, else no icon; SIGINT and SIGTERM each ask for Quit through
// `on_quit_request`, and the loop ends on stop().
//
// Threads: the facility is created on the thread that will call run(), and
// run() runs the message loop there. set_tooltip, rebuild_menu, notify and
// stop may be called from any thread at any time, before run() too; they never
// block on the loop. Menu actions and `on_quit_request` run on the loop thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavrolin/util/image.h"

namespace tavrolin::platform {

// Window class of the hidden tray window on Windows: another program (a test,
// an installer) ends a running agent by posting WM_CLOSE to it.
inline constexpr const wchar_t* TRAY_WINDOW_CLASS = L"TavrolinTrayWindow";

struct TrayMenuItem {
  enum class Kind { Text, Action, Separator };
  Kind kind = Kind::Text;
  // Evaluated each time the menu is built. Text items are shown disabled.
  std::function<std::string()> text;
  // For actions: whether to show a check mark, evaluated at each build; an
  // empty function means no check mark.
  std::function<bool()> checked;
  std::function<void()> action;
  // Evaluated at each build: whether the item is in the menu this time; an
  // empty function means always.
  std::function<bool()> shown;

  static TrayMenuItem label(std::function<std::string()> text);
  static TrayMenuItem separator();
  static TrayMenuItem command(std::string text, std::function<void()> action,
                              std::function<bool()> checked = {});
};

struct TrayIconSetup {
  std::string id;       // stable identifier of the icon
  std::string tooltip;  // initial tooltip
  util::RgbaImage image;
  std::vector<TrayMenuItem> menu;
  // Called on the loop thread when the system or the user asks the agent to
  // end (SIGINT/SIGTERM, WM_CLOSE, end of the Windows session).
  std::function<void()> on_quit_request;
};

// One built menu line, as a facility shows it.
struct BuiltMenuItem {
  TrayMenuItem::Kind kind = TrayMenuItem::Kind::Text;
  std::string text;
  bool enabled = false;
  bool checked = false;
  std::size_t index = 0;  // the item's position in the item list
};

// Evaluates every text and check mark of `items` once; a failing callback
// gives an empty text or no check mark. Items not shown this time are left
// out (a failing `shown` leaves the item out).
std::vector<BuiltMenuItem> build_menu(const std::vector<TrayMenuItem>& items);

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Replaces the tooltip (Windows shows at most 127 characters).
  virtual void set_tooltip(const std::string& text) = 0;
  // Asks for the menu to be built again from its items.
  virtual void rebuild_menu() = 0;
  // A balloon notification, best effort: false when this platform has none
  // or it could not be asked for.
  virtual bool notify(const std::string& title, const std::string& message) = 0;
  // Shows the icon and runs the loop until stop(); removes the icon before
  // returning. Returns at once when stop() came first.
  virtual void run() = 0;
  virtual void stop() = 0;
};

// The platform's facility.
std::unique_ptr<TrayIcon> make_tray_icon(TrayIconSetup setup);

// Asks the agent process `pid` to quit the way the system would: WM_CLOSE to
// its tray window on Windows, SIGTERM elsewhere. False when nothing could be
// asked (no such process or window).
bool request_agent_quit(long pid);

}  // namespace tavrolin::platform
