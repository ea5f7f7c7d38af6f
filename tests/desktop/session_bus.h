// A private session bus for the tray tests: a real dbus-daemon with its own
// socket, a stand-in tray host (the StatusNotifierWatcher a panel owns) and
// notification service on their own thread, and a client for the test's
// synchronous questions. Test code only.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "app/agent_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tavrolin::test {

inline constexpr const char* DBUS_DAEMON = "/usr/bin/dbus-daemon";

// dbus-daemon with a configuration that activates nothing, listening in a
// temporary folder.
class PrivateBus {
 public:
  // Writes the configuration, starts the daemon on it and waits until the daemon has printed its
  // address. If that does not happen in time ready() stays false, so callers must check it before
  // connecting.
  PrivateBus() {
    const std::string socket = dir_.str("bus");
    address_ = "unix:path=" + socket;
    // The stream is a temporary that is closed at the end of this statement, so the configuration
    // is complete on disk before the daemon reads it. The policy lets each client own names and
    // send to others, which the tray, the host and the test client need.
    std::ofstream(dir_.str("bus.conf")) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                                           "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                                           "busconfig.dtd\">\n<busconfig><type>session</type><listen>"
                                        << address_
                                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
                                           "eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // The address is printed once the bus takes connections (its socket file
    // comes before it listens).
    const std::string printed = dir_.str("address");
    // With --nofork the daemon stays the very process held here, so kill() reaches it; a daemon
    // that forked away would outlive the test. --print-address=1 writes the address to standard
    // output, which goes to the file polled below.
    daemon_ = std::make_unique<AgentProcess>(
        DBUS_DAEMON,
        std::vector<std::string>{"--config-file=" + dir_.str("bus.conf"), "--nofork", "--nopidfile",
                                 "--print-address=1"},
        std::map<std::string, std::string>{}, printed);
    // The file may still be missing or empty, in which case getline fails and the next try
    // follows. rfind with position 0 tests for the prefix.
    ready_ = wait_until([&] {
      std::ifstream in(printed);
      std::string line;
      return std::getline(in, line) && line.rfind("unix:", 0) == 0;
    });
  }
  ~PrivateBus() { stop(); }

  static bool available() { return std::filesystem::exists(DBUS_DAEMON); }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // Ends the daemon: every connection to it closes.
  void stop() {
    // May run twice, from a test and then from the destructor: the reset pointer makes the second
    // call do nothing.
    if (daemon_) daemon_->kill();
    daemon_.reset();
  }

 private:
  // Declared before the daemon so that it is destroyed after it, and the socket's folder outlasts
  // the process using it.
  TempDir dir_;
  std::string address_;
  std::unique_ptr<AgentProcess> daemon_;
  bool ready_ = false;
};

// Returns a connection the caller owns, or null. sd-bus objects must not be used from two threads
// at once, so TrayHost and BusClient each open one of their own.
inline sd_bus* open_bus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, address.c_str());
  // Makes the connection introduce itself to the daemon with Hello. Without that it would have no
  // unique name and could neither request names nor be routed replies.
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// The stand-in tray host and notification service, served on a thread.
class TrayHost {
 public:
  struct Notice {
    std::string app, summary, body;
  };

  // The order matters: objects are added before the names are requested, so a caller that sees a
  // name finds its object there, and the thread starts last, so the connection is not used by two
  // threads at once. Without a connection there is no thread and ok() stays false.
  explicit TrayHost(const std::string& address) {
    bus_ = open_bus(address);
    if (!bus_) return;
    // Static because sd-bus keeps a pointer to the table instead of copying it, so it must outlive
    // the registration. The handlers get this object as userdata.
    static const sd_bus_vtable watcher[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", on_host, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable notifications[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", watcher, this);
    sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             notifications, this);
    // With flags 0 a request fails if the name already has an owner, so ok() also tells that no
    // other host holds these names on the bus.
    ok_ = sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
    // Handles what is pending, then sleeps until there is traffic or 50000 microseconds have
    // passed. The limit makes the loop look at stop_ about every 50 ms, since setting it does not
    // wake the wait.
    thread_ = std::thread([this] {
      while (!stop_) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 50000);
      }
    });
  }
  ~TrayHost() {
    stop_ = true;
    // The thread has to be finished before the connection is closed, because it uses bus_ until
    // its last round.
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  bool ok() const { return ok_; }
  // The bus names of the items that registered, in order.
  std::vector<std::string> items() {
    // Returns a copy made under the lock, so the test can keep reading it while the bus thread
    // adds items.
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<Notice> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  static int on_register(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TrayHost*>(userdata);
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) >= 0) {
      std::lock_guard lock(self->mutex_);
      // An item may register with an object path instead of a bus name. A path does not say who
      // owns it, so the sender's unique name is stored then. The string is copied, as service
      // points into the message.
      self->items_.emplace_back(service[0] == '/' ? sd_bus_message_get_sender(m) : service);
    }
    return sd_bus_reply_method_return(m, "");
  }
  // Nothing to record, but the caller of the method still has to get its reply.
  static int on_host(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
  static int on_notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TrayHost*>(userdata);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    // Reads the first five arguments of the call; the actions, hints and timeout after them do not
    // matter to the tests and stay unread.
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) >= 0) {
      std::lock_guard lock(self->mutex_);
      self->notices_.push_back({app, summary, body});
    }
    // The reply carries a notice id, here the number of notices so far, so the first gets 1.
    // Reading the size without the lock works because this thread is the one that changes the
    // list.
    return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(self->notices_.size()));
  }

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards items_ and notices_, which the bus thread fills and the test thread reads.
  std::mutex mutex_;
  std::vector<std::string> items_;
  std::vector<Notice> notices_;
};

// One menu entry as a host reads it from GetLayout.
struct MenuEntry {
  // The number by which the item knows the entry; click() sends it back.
  int id = 0;
  std::string type;  // "separator" or empty
  std::string label;
  // This and the other defaults remain when the item leaves a property out of its reply, so an
  // entry without "enabled" counts as enabled.
  bool enabled = true;
  std::string toggle_type;
  // Stays -1 when no state was sent, which tells an entry without a check mark from an unchecked
  // one, 0.
  int toggle_state = -1;
};

// The test's own connection, for synchronous questions to the item.
class BusClient {
 public:
  // The connection may be null. Tests that go on to use the client can check ok() first.
  explicit BusClient(const std::string& address) : bus_(open_bus(address)) {}
  ~BusClient() {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return bus_ != nullptr; }

  bool has_owner(const std::string& name) {
    sd_bus_message* reply = nullptr;
    // sd-bus stores a D-Bus boolean as an int, so a bool here would be overrun.
    int has = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0)
      sd_bus_message_read(reply, "b", &has);
    // The reply is still null when the call failed, which unref accepts.
    sd_bus_message_unref(reply);
    return has != 0;
  }

  // Handles the types 's' and 'o'; another type gives nullopt, as does a failed request.
  std::optional<std::string> string_property(const std::string& service, const char* name,
                                             const char* path = "/StatusNotifierItem",
                                             const char* interface = "org.kde.StatusNotifierItem",
                                             char type = 's') {
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<std::string> out;
    // sd-bus allocates this string for the caller, so it is copied into out and freed below. Free
    // takes the null left by a failure.
    if (type == 's' && sd_bus_get_property_string(bus_, service.c_str(), path, interface, name, &error, &value) >= 0)
      out = value;
    if (type == 'o') {
      sd_bus_message* reply = nullptr;
      if (sd_bus_get_property(bus_, service.c_str(), path, interface, name, &error, &reply, "o") >= 0) {
        const char* o = nullptr;
        // The path points into the reply and has to be copied before the reply is released.
        if (sd_bus_message_read(reply, "o", &o) >= 0) out = o;
      }
      sd_bus_message_unref(reply);
    }
    std::free(value);
    sd_bus_error_free(&error);
    return out;
  }

  // The tooltip's title and text.
  std::optional<std::pair<std::string, std::string>> tooltip(const std::string& service) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<std::pair<std::string, std::string>> out;
    if (sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                            &error, &reply, "(sa(iiay)ss)") >= 0) {
      const char *icon = nullptr, *title = nullptr, *text = nullptr;
      // The property is a struct of icon name, pixmaps, title and text. Fields can only be read in
      // order, so the pixmaps are skipped to reach the title. One failing step leaves the result
      // empty.
      if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 && sd_bus_message_read(reply, "s", &icon) >= 0 &&
          sd_bus_message_skip(reply, "a(iiay)") >= 0 && sd_bus_message_read(reply, "ss", &title, &text) >= 0)
        out.emplace(title, text);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
  }

  // The icon's pixmaps as (width, height, byte count).
  std::vector<std::tuple<int, int, std::size_t>> pixmaps(const std::string& service) {
    std::vector<std::tuple<int, int, std::size_t>> out;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                            &error, &reply, "a(iiay)") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(iiay)") >= 0) {
      // Gives 0 at the end of the array and a negative value on an error; both end the loop with
      // the pixmaps read so far.
      while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
        int w = 0, h = 0;
        const void* data = nullptr;
        std::size_t size = 0;
        sd_bus_message_read(reply, "ii", &w, &h);
        // Yields a pointer into the message without copying the pixels. Only the size is kept, so
        // nothing refers to the reply after it is released.
        sd_bus_message_read_array(reply, 'y', &data, &size);
        sd_bus_message_exit_container(reply);
        out.emplace_back(w, h, size);
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
  }

  // The menu's top level, as GetLayout gives it, and its revision.
  std::vector<MenuEntry> menu(const std::string& service, std::uint32_t* revision = nullptr) {
    std::vector<MenuEntry> out;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Asks for the entry 0, the root, with depth -1 for the whole tree and an empty list of
    // property names, the final 0 being its length, which requests all properties. The reply is a
    // revision followed by the root as (id, properties, children).
    if (sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply,
                           "iias", 0, -1, 0) >= 0) {
      std::uint32_t rev = 0;
      sd_bus_message_read(reply, "u", &rev);
      // Written only when the call succeeded; otherwise the caller's value stays as it was.
      if (revision) *revision = rev;
      sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
      int root = 0;
      sd_bus_message_read(reply, "i", &root);
      // The root's own properties are not needed, but they lie before its children and must be
      // stepped over.
      sd_bus_message_skip(reply, "a{sv}");
      sd_bus_message_enter_container(reply, 'a', "v");
      // Each child comes wrapped in a variant, so there are two containers to enter, the variant
      // and the struct in it, and two to leave at the end of the round.
      while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
        MenuEntry e;
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        sd_bus_message_read(reply, "i", &e.id);
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
          const char* key = nullptr;
          sd_bus_message_read(reply, "s", &key);
          const std::string k = key;
          char type = 0;
          const char* contents = nullptr;
          // The type inside the variant differs from key to key, and entering a variant requires
          // its exact signature, so it is looked up first. For a label, contents is "s".
          sd_bus_message_peek_type(reply, &type, &contents);
          sd_bus_message_enter_container(reply, 'v', contents);
          if (std::string(contents) == "s") {
            const char* s = nullptr;
            sd_bus_message_read(reply, "s", &s);
            if (k == "label") e.label = s;
            if (k == "type") e.type = s;
            if (k == "toggle-type") e.toggle_type = s;
          } else if (std::string(contents) == "b") {
            int b = 0;
            sd_bus_message_read(reply, "b", &b);
            if (k == "enabled") e.enabled = b != 0;
          } else if (std::string(contents) == "i") {
            int i = 0;
            sd_bus_message_read(reply, "i", &i);
            if (k == "toggle-state") e.toggle_state = i;
          } else {
            // A value of another type must still be consumed, or the variant could not be left and
            // the following properties would be lost.
            sd_bus_message_skip(reply, contents);
          }
          // Leaves the variant, then the key and value pair around it.
          sd_bus_message_exit_container(reply);
          sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
        // Steps over the entry's own children, so submenus do not appear in the result. The struct
        // can be left only once its last field is consumed.
        sd_bus_message_skip(reply, "av");
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        out.push_back(e);
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
  }

  // Clicks the entry whose label is `label`; false when there is none.
  bool click(const std::string& service, const std::string& label) {
    // Reads the menu afresh so that the id fits the current layout. Labels are compared as sent,
    // with doubled underscores: "my__project" matches, "my_project" does not. With equal labels
    // the first one is clicked.
    for (const auto& e : menu(service)) {
      if (e.label != label) continue;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      // The arguments are the entry's id, the event name, a variant holding an empty string as
      // data, and 0 as the timestamp. Success means that the item answered the call, not that the
      // action has run, so tests wait for its effect; a disabled entry can give true as well.
      const int r = sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error,
                                       nullptr, "isvu", e.id, "clicked", "s", "", 0u);
      sd_bus_error_free(&error);
      return r >= 0;
    }
    return false;
  }

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace tavrolin::test
