// Notification-area icon: Shell_NotifyIconW, owned by a hidden top-level
// window (top-level so that it hears "TaskbarCreated" and puts the icon back
// after Explorer restarts). Every request from another thread is stored under
// a mutex and handed to the window thread with a posted message.
#include "platform/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

constexpr UINT WM_TRAY_CALLBACK = WM_APP + 1;  // mouse events on the icon
constexpr UINT WM_TRAY_WAKE = WM_APP + 2;      // pending requests to apply
constexpr UINT WM_TRAY_STOP = WM_APP + 3;      // end the loop
// The shell knows an icon by its window and this id together, so add, modify and delete must all
// use the same one.
constexpr UINT TRAY_UID = 1;
// Above zero, so that a chosen entry can be told from the 0 returned for a dismissed menu.
constexpr UINT FIRST_COMMAND_ID = 1000;

std::wstring widen(const std::string& utf8) {
  const std::u16string w = util::utf8_to_utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// Copies at most capacity-1 characters and terminates.
template <std::size_t N>
void copy_text(wchar_t (&dst)[N], const std::wstring& src) {
  const std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
  std::memcpy(dst, src.data(), n * sizeof(wchar_t));
  dst[n] = L'\0';
}

// A menu shows "&x" as an underlined x; texts here are shown literally.
std::wstring menu_text(const std::string& utf8) {
  std::wstring out;
  for (wchar_t c : widen(utf8)) {
    // Doubling makes the ampersand literal: "R&D" is passed as "R&&D" and shown as "R&D".
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

// Builds a 32-bit icon from RGBA pixels, or returns null if the size is not positive or a bitmap
// cannot be made. The caller owns the icon and frees it with DestroyIcon.
HICON icon_from_image(const util::RgbaImage& img) {
  if (img.width <= 0 || img.height <= 0) return nullptr;
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof bi;
  bi.bV5Width = img.width;
  bi.bV5Height = -img.height;  // top row first
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color || !bits) return nullptr;
  auto* out = static_cast<unsigned char*>(bits);
  // Rows of 32-bit pixels need no padding, so one run over the bytes covers the whole image. Red
  // and blue change places because the masks above put blue in the lowest byte.
  for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
    out[i + 0] = img.pixels[i + 2];  // B
    out[i + 1] = img.pixels[i + 1];  // G
    out[i + 2] = img.pixels[i + 0];  // R
    out[i + 3] = img.pixels[i + 3];  // A
  }
  // The mask is all zero: with a 32-bit colour bitmap Windows uses its alpha.
  const std::size_t mask_stride = ((img.width + 15) / 16) * 2;
  std::string mask_bits(mask_stride * img.height, '\0');
  HBITMAP mask = CreateBitmap(img.width, img.height, 1, 1, mask_bits.data());
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmMask = mask;
  ii.hbmColor = color;
  HICON icon = mask ? CreateIconIndirect(&ii) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are released whether or not it succeeded.
  if (mask) DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

class Win32Tray final : public TrayIcon {
 public:
  explicit Win32Tray(TrayIconSetup setup) : setup_(std::move(setup)) {
    instance_ = GetModuleHandleW(nullptr);
    register_class(instance_);
    // Registered before the window exists, so the window procedure can compare against it from its
    // first message.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    tooltip_ = widen(setup_.tooltip);
    icon_ = icon_from_image(setup_.image);
    // Messages arrive during this call, before hwnd_ is assigned, which is why handle() is given
    // the window as a parameter.
    hwnd_ = CreateWindowExW(0, TRAY_WINDOW_CLASS, L"Tavrolin", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                            nullptr, instance_, this);
  }

  ~Win32Tray() override {
    // Deleting the icon names its window, so it has to come before DestroyWindow.
    remove_icon();
    if (menu_) DestroyMenu(menu_);
    if (hwnd_) {
      // DestroyWindow sends further messages; with the pointer cleared they go to the default
      // procedure and not to an object being torn down.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    if (icon_) DestroyIcon(icon_);
  }

  void set_tooltip(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tooltip_ = widen(text);
      // Only the latest text is kept, so several changes before the loop wakes cost one update.
      tooltip_dirty_ = true;
    }
    wake();
  }

  void rebuild_menu() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rebuild_requested_ = true;
    }
    wake();
  }

  // True means the request was queued and the loop was woken, not that a balloon appeared.
  bool notify(const std::string& title, const std::string& message) override {
    if (!hwnd_) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (balloons_.size() >= 8) balloons_.pop_front();  // a flood keeps only the newest
      balloons_.emplace_back(widen(title), widen(message));
    }
    return wake();
  }

  void run() override {
    // A stop() that came before run() is caught by the flag. One that comes later leaves a message
    // in the queue, which the loop below picks up.
    if (!hwnd_ || stopped_.load()) return;
    add_icon();
    build_menu_now();
    // Takes requests made before the loop started; their wake messages then find nothing left to
    // do.
    apply_pending();
    MSG msg;
    // Zero means WM_QUIT and -1 an error, and both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    remove_icon();
  }

  void stop() override {
    stopped_.store(true);
    // PostQuitMessage acts on the calling thread's queue, so the request is relayed to the
    // window's thread, which calls it there.
    if (hwnd_) PostMessageW(hwnd_, WM_TRAY_STOP, 0, 0);
  }

 private:
  static void register_class(HINSTANCE instance) {
    static std::once_flag once;
    // A class name can be registered once per process, and later trays reuse it.
    std::call_once(once, [instance] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Win32Tray::window_proc;
      wc.hInstance = instance;
      wc.lpszClassName = TRAY_WINDOW_CLASS;
      RegisterClassExW(&wc);
    });
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // Ties the window to its object. A message sent earlier, such as WM_GETMINMAXINFO, finds no
      // pointer and gets the default handling.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) return self->handle(hwnd, msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_TRAY_CALLBACK:
        // The low word of lp holds the mouse message that occurred on the icon.
        switch (LOWORD(lp)) {
          case WM_RBUTTONUP:
          case WM_LBUTTONUP:
          case WM_CONTEXTMENU:
            show_menu();
            break;
          default:
            break;
        }
        return 0;
      case WM_TRAY_WAKE:
        apply_pending();
        return 0;
      case WM_TRAY_STOP:
        PostQuitMessage(0);
        return 0;
      // Not passed on, as the default handling would destroy the window; it lives until the
      // destructor. This is also the message request_agent_quit posts from another process.
      case WM_CLOSE:
        request_quit();
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // Agreeing to WM_QUERYENDSESSION does not settle it, since another program may still
        // refuse. Only a nonzero wp here says that the session is really ending.
        if (wp) request_quit();
        return 0;
      default:
        break;
    }
    // The id is assigned at run time and so cannot be a case label. It is 0 if registration
    // failed, which would otherwise match the WM_NULL posted by show_menu.
    if (msg == taskbar_created_ && taskbar_created_ != 0) {
      // The old icon went with the old taskbar; with the flag still set, add_icon would return at
      // once.
      added_ = false;
      add_icon();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void request_quit() {
    if (!setup_.on_quit_request) {
      stop();
      return;
    }
    try {
      setup_.on_quit_request();
    } catch (const std::exception&) {
      // The quit handler failed half way (the store while closing rows): the loop goes on as it left it.
    }
  }

  bool wake() { return hwnd_ && PostMessageW(hwnd_, WM_TRAY_WAKE, 0, 0); }

  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = TRAY_UID;
    return nid;
  }

  void add_icon() {
    if (added_) return;
    NOTIFYICONDATAW nid = base_data();
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAY_CALLBACK;
    nid.hIcon = icon_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      copy_text(nid.szTip, tooltip_);
    }
    // A failed add leaves this false, so the next TaskbarCreated message tries again.
    added_ = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  }

  void remove_icon() {
    if (!added_) return;
    NOTIFYICONDATAW nid = base_data();
    Shell_NotifyIconW(NIM_DELETE, &nid);
    added_ = false;
  }

  void apply_pending() {
    std::wstring tip;
    bool tip_dirty = false, rebuild = false;
    std::deque<std::pair<std::wstring, std::wstring>> balloons;
    {
      // Everything is taken in one go and the lock released before the shell is called, so a slow
      // shell does not hold up threads making requests.
      std::lock_guard<std::mutex> lock(mutex_);
      tip_dirty = std::exchange(tooltip_dirty_, false);
      tip = tooltip_;
      rebuild = std::exchange(rebuild_requested_, false);
      balloons.swap(balloons_);
    }
    if (tip_dirty && added_) {
      NOTIFYICONDATAW nid = base_data();
      nid.uFlags = NIF_TIP;
      copy_text(nid.szTip, tip);
      Shell_NotifyIconW(NIM_MODIFY, &nid);
    }
    // The menu on screen is never replaced under the user's pointer: it is
    // built afresh when it is next opened.
    if (rebuild && !tracking_) build_menu_now();
    for (const auto& [title, message] : balloons) {
      // Without an icon there is nothing to attach a balloon to; the ones already taken from the
      // queue are dropped.
      if (!added_) break;
      NOTIFYICONDATAW nid = base_data();
      nid.uFlags = NIF_INFO;
      nid.dwInfoFlags = NIIF_INFO;
      copy_text(nid.szInfoTitle, title);
      copy_text(nid.szInfo, message);
      Shell_NotifyIconW(NIM_MODIFY, &nid);
    }
  }

  // Evaluates every text and check mark and replaces the popup menu.
  void build_menu_now() {
    HMENU menu = CreatePopupMenu();
    // The previous menu stays in use if a new one cannot be created.
    if (!menu) return;
    const std::vector<BuiltMenuItem> built = build_menu(setup_.menu);
    for (std::size_t i = 0; i < built.size(); ++i) {
      const BuiltMenuItem& b = built[i];
      // The id carries b.index, not the position in this list, because show_menu turns it back
      // into a position in setup_.menu: index 3 becomes 1003 and then 3 again.
      const UINT id = FIRST_COMMAND_ID + static_cast<UINT>(b.index);
      const std::wstring text = menu_text(b.text);
      switch (b.kind) {
        case TrayMenuItem::Kind::Separator:
          AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
          break;
        case TrayMenuItem::Kind::Text:
          AppendMenuW(menu, MF_STRING | MF_GRAYED, id, text.c_str());
          break;
        case TrayMenuItem::Kind::Action:
          AppendMenuW(menu, MF_STRING | (b.checked ? MF_CHECKED : MF_UNCHECKED), id, text.c_str());
          break;
      }
    }
    if (menu_) DestroyMenu(menu_);
    menu_ = menu;
  }

  void show_menu() {
    if (tracking_) return;  // a click on the icon while its menu is open
    build_menu_now();
    if (!menu_) return;
    POINT pt{};
    GetCursorPos(&pt);
    // The menu closes on a click elsewhere only while our window is in front.
    SetForegroundWindow(hwnd_);
    // Messages keep being dispatched while the menu is open (the refresh's
    // requests among them); the open menu must stay as it is meanwhile.
    tracking_ = true;
    const UINT cmd = static_cast<UINT>(TrackPopupMenuEx(
        menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, hwnd_, nullptr));
    tracking_ = false;
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    if (cmd < FIRST_COMMAND_ID) return;
    const std::size_t index = cmd - FIRST_COMMAND_ID;
    if (index >= setup_.menu.size()) return;
    const TrayMenuItem& item = setup_.menu[index];
    if (item.kind != TrayMenuItem::Kind::Action || !item.action) return;
    try {
      item.action();
    } catch (const std::exception&) {
      // A menu action's outside part failed (a browser, the login item): the menu goes on.
    }
  }

  TrayIconSetup setup_;
  HINSTANCE instance_ = nullptr;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  bool tracking_ = false;  // a popup menu is open (loop thread only)
  // Atomic because stop() may run on another thread than run().
  std::atomic<bool> stopped_{false};

  std::mutex mutex_;  // guards the pending requests below
  std::wstring tooltip_;
  bool tooltip_dirty_ = false;
  bool rebuild_requested_ = false;
  std::deque<std::pair<std::wstring, std::wstring>> balloons_;
};

// Travels through EnumWindows as its LPARAM: the process id goes in and the result comes back.
struct QuitSearch {
  DWORD pid = 0;
  bool found = false;
};

// Returns TRUE in every case so the enumeration continues, and each tray window of that process
// gets the message.
BOOL CALLBACK post_close_to_agent(HWND hwnd, LPARAM lp) {
  auto* search = reinterpret_cast<QuitSearch*>(lp);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != search->pid) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (std::wcscmp(cls, TRAY_WINDOW_CLASS) != 0) return TRUE;
  if (PostMessageW(hwnd, WM_CLOSE, 0, 0)) search->found = true;
  return TRUE;
}

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(TrayIconSetup setup) {
  return std::make_unique<Win32Tray>(std::move(setup));
}

// True means that a close request was posted; the process may still be running when this returns.
// The tray window is found although hidden, because EnumWindows covers hidden top-level windows.
bool request_agent_quit(long pid) {
  if (pid <= 0) return false;
  QuitSearch search;
  search.pid = static_cast<DWORD>(pid);
  EnumWindows(&post_close_to_agent, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace tavrolin::platform
