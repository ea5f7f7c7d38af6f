// Headless tray facility: no icon and no menu on screen. The loop waits for
// stop() or for SIGINT/SIGTERM, which ask for Quit like the menu item would.
#include "platform/tray.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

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

class HeadlessTray final : public TrayIcon {
 public:
  explicit HeadlessTray(TrayIconSetup setup) : setup_(std::move(setup)) {
    install_signal_handlers();
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  }
  ~HeadlessTray() override {
    for (int fd : stop_pipe_)
      if (fd >= 0) ::close(fd);
  }

  void set_tooltip(const std::string&) override {}
  void rebuild_menu() override {}
  bool notify(const std::string&, const std::string&) override { return false; }

  void run() override {
    for (;;) {
      pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        drain(g_signal_pipe[0]);
        if (setup_.on_quit_request) {
          try {
            setup_.on_quit_request();
          } catch (const std::exception&) {
            // Quitting failed half way (the store while closing rows): the loop still ends.
          }
        } else {
          return;
        }
      }
    }
  }

  void stop() override {
    const char c = 's';
    if (stop_pipe_[1] >= 0) {
      [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &c, 1);
    }
  }

 private:
  TrayIconSetup setup_;
  int stop_pipe_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(TrayIconSetup setup) {
  return std::make_unique<HeadlessTray>(std::move(setup));
}

bool request_agent_quit(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace tavrolin::platform
