// The tray facility on Linux: the icon, tooltip and menu on the desktop
// through the session bus where a tray host is there (see status_notifier.h),
// headless otherwise. Either way the loop waits for stop() or for SIGINT or
// SIGTERM, which ask for Quit like the menu item would. Without a session bus,
// or when the bus goes away, the agent goes on without an icon and says so
// once; a tray host that starts later gets the icon.
#include "platform/tray.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/linux/status_notifier.h"

namespace tavrolin::platform {
namespace {

// The self-pipe that carries signals into the loop; the handler only writes.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const int saved = errno;
  const char c = 'q';
  if (g_signal_pipe[1] >= 0) {
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &c, 1);
  }
  errno = saved;
}

void install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_signal_pipe[0] = g_signal_pipe[1] = -1;
      return;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // A peer that hangs up (a browser closing a dashboard socket, a child's
    // pipe) must never end the agent.
    ::signal(SIGPIPE, SIG_IGN);
  });
}

void drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// Each line is said once per process, on standard error, where a service's
// journal keeps it.
void say_once(const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.size() < 16 && said.insert(line).second) std::fprintf(stderr, "tavrolin: %s\n", line.c_str());
}

constexpr std::size_t MAX_PENDING_NOTICES = 16;

class DesktopTray final : public TrayIcon {
 public:
  explicit DesktopTray(TrayIconSetup setup) : setup_(std::move(setup)), tooltip_(setup_.tooltip) {
    install_signal_handlers();
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
  }
  ~DesktopTray() override {
    for (int fd : wake_pipe_)
      if (fd >= 0) ::close(fd);
  }

  void set_tooltip(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      tooltip_ = text;
      tooltip_changed_ = true;
    }
    wake();
  }

  void rebuild_menu() override {
    {
      std::lock_guard lock(mutex_);
      menu_changed_ = true;
    }
    wake();
  }

  bool notify(const std::string& title, const std::string& message) override {
    {
      std::lock_guard lock(mutex_);
      if (!on_bus_) return false;
      if (notices_.size() >= MAX_PENDING_NOTICES) notices_.pop_front();
      notices_.emplace_back(title, message);
    }
    wake();
    return true;
  }

  void run() override {
    std::unique_ptr<detail::StatusNotifier> item;
    {
      std::string why;
      std::string tooltip;
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        tooltip = tooltip_;
      }
      item = detail::StatusNotifier::connect({&setup_, tooltip}, why);
      if (!item) say_once(why + "; running without a tray icon");
      std::lock_guard lock(mutex_);
      on_bus_ = item != nullptr;
    }
    for (;;) {
      pollfd fds[3] = {{wake_pipe_[0], POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}, {-1, 0, 0}};
      nfds_t count = 2;
      int timeout = -1;
      if (item) {
        fds[2] = {item->fd(), item->events(), 0};
        count = 3;
        timeout = item->timeout_ms();
        // A host that has not taken the item a few seconds after start is
        // worth a line: the icon will come if one starts later.
        if (!item->registered() && seconds_running() >= 5) {
          const std::string note = item->take_absence_note();
          if (!note.empty()) say_once(note + "; the icon appears when a tray host starts");
        } else if (!item->registered() && (timeout < 0 || timeout > 1000)) {
          timeout = 1000;
        }
      }
      const int n = ::poll(fds, count, timeout);
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && fds[0].revents != 0) {
        drain(wake_pipe_[0]);
        if (!apply_pending(item.get())) return;
      }
      if (n > 0 && fds[1].revents != 0) {
        drain(g_signal_pipe[0]);
        if (!setup_.on_quit_request) return;
        try {
          setup_.on_quit_request();
        } catch (const std::exception&) {
          // The quit handler failed half way (the store while closing rows): the loop goes on as it left it.
        }
      }
      if (item && !item->process()) {
        item.reset();
        say_once("the session bus went away; running without a tray icon");
        std::lock_guard lock(mutex_);
        on_bus_ = false;
      }
      if (stop_requested()) return;
    }
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake();
  }

 private:
  void wake() {
    const char c = 'w';
    if (wake_pipe_[1] >= 0) {
      [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &c, 1);
    }
  }

  bool stop_requested() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  double seconds_running() {
    const auto now = std::chrono::steady_clock::now();
    if (started_ == std::chrono::steady_clock::time_point{}) started_ = now;
    return std::chrono::duration<double>(now - started_).count();
  }

  // Hands what other threads asked for to the bus; false once stop() came.
  bool apply_pending(detail::StatusNotifier* item) {
    std::string tooltip;
    bool tooltip_changed = false, menu_changed = false;
    std::deque<std::pair<std::string, std::string>> notices;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      tooltip = tooltip_;
      tooltip_changed = std::exchange(tooltip_changed_, false);
      menu_changed = std::exchange(menu_changed_, false);
      notices.swap(notices_);
    }
    if (!item) return true;
    if (tooltip_changed) item->set_tooltip(tooltip);
    if (menu_changed) item->refresh_menu();
    for (const auto& [title, message] : notices) item->notify(title, message);
    return true;
  }

  TrayIconSetup setup_;
  int wake_pipe_[2] = {-1, -1};
  std::chrono::steady_clock::time_point started_{};

  std::mutex mutex_;
  std::string tooltip_;
  bool tooltip_changed_ = false;
  bool menu_changed_ = false;
  bool stopped_ = false;
  bool on_bus_ = false;
  std::deque<std::pair<std::string, std::string>> notices_;
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(TrayIconSetup setup) {
  return std::make_unique<DesktopTray>(std::move(setup));
}

bool request_agent_quit(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace tavrolin::platform
