/*
 * Answers a tray host's D-Bus calls from state held in a StatusNotifier and tells the host when
 * that state changes. connect() fills the content, opens the bus, exports the item and menu tables
 * and only then announces the item to the watcher; later traffic is handled inside process(),
 * which the owner's poll loop calls with fd(), events() and timeout_ms(). The bus library enters
 * through the static functions of StatusNotifierCallbacks, which get the object back from their
 * userdata pointer. menu_ is a snapshot built from the setup's menu, and item ids, layout replies
 * and clicks are resolved against it. When a rebuild differs from the snapshot, revision_ goes up
 * so that hosts can tell an old layout from a new one.
 */
#include "platform/linux/status_notifier.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tavrolin::platform::detail {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
// Serves as both the bus name and the interface name in the registration call.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* TITLE = "Tavrolin";

// sd-bus reports failures as negative errno values, so -2 and 2 both give the text for errno 2.
std::string error_text(int r) { return std::strerror(r < 0 ? -r : r); }

// Each item's menu id is its position in the item list plus one; 0 is the root.
int item_id(const BuiltMenuItem& item) { return static_cast<int>(item.index) + 1; }

// Writes one {sv} dictionary entry. The type must be a single basic type, because its first
// character also selects how the value is read: for 's' the pointer is the text itself, for 'b'
// and 'i' it points to an int. After the first failure the remaining steps are skipped and that
// error is returned.
int append_entry(sd_bus_message* m, const char* key, const char* type, const void* value) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
  if (r >= 0) r = sd_bus_message_append_basic(m, type[0], value);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int append_string_entry(sd_bus_message* m, const char* key, const std::string& value) {
  return append_entry(m, key, "s", value.c_str());
}

int append_bool_entry(sd_bus_message* m, const char* key, bool value) {
  // sd-bus reads a 'b' through a pointer to int, so the address of a bool would make it read past
  // the value.
  const int b = value ? 1 : 0;
  return append_entry(m, key, "b", &b);
}

int append_int_entry(sd_bus_message* m, const char* key, std::int32_t value) {
  return append_entry(m, key, "i", &value);
}

// An item's properties (a{sv}); `names` empty means all of them.
int append_item_properties(sd_bus_message* m, const BuiltMenuItem* item, const std::vector<TrayMenuItem>& items,
                           const std::vector<std::string>& names) {
  // A linear search is enough here, since read_strings keeps at most 64 names.
  auto wanted = [&](const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
  };
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // A null item stands for the root, which has no entry in the menu list. Its one property tells
  // the host that it has children to show.
  if (!item) {
    if (wanted("children-display")) r = append_string_entry(m, "children-display", "submenu");
  } else if (item->kind == TrayMenuItem::Kind::Separator) {
    if (wanted("type")) r = append_string_entry(m, "type", "separator");
  } else {
    if (r >= 0 && wanted("label")) r = append_string_entry(m, "label", menu_label(item->text));
    if (r >= 0 && wanted("enabled")) r = append_bool_entry(m, "enabled", item->enabled);
    // Whether an item has a check mark at all is decided by the setup's item, while the state
    // shown comes from the snapshot. The index is checked against the setup's list before it is
    // used there.
    const bool checkable = item->kind == TrayMenuItem::Kind::Action && item->index < items.size() &&
                           static_cast<bool>(items[item->index].checked);
    if (r >= 0 && checkable) {
      if (wanted("toggle-type")) r = append_string_entry(m, "toggle-type", "checkmark");
      if (r >= 0 && wanted("toggle-state")) r = append_int_entry(m, "toggle-state", item->checked ? 1 : 0);
    }
  }
  // On failure the array stays open. The error travels up to the method handler, which drops the
  // unfinished reply instead of sending it.
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

// One layout node, (ia{sv}av), with the items as its children when it is the root.
int append_node(sd_bus_message* m, const BuiltMenuItem* item, const std::vector<BuiltMenuItem>& menu,
                const std::vector<TrayMenuItem>& items, const std::vector<std::string>& names, int depth) {
  // Containers have to be closed in the reverse order of opening, so the two closes at the end
  // finish first the child array and then the struct.
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) {
    const std::int32_t id = item ? item_id(*item) : 0;
    r = sd_bus_message_append_basic(m, 'i', &id);
  }
  if (r >= 0) r = append_item_properties(m, item, items, names);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  // Only the root has children, and depth 0 asks for the node alone. With depth -1 or 1 the root
  // lists its items; each child is then written with depth 0 and a non-null item, so the recursion
  // stops after one level.
  if (r >= 0 && !item && depth != 0) {
    for (const auto& child : menu) {
      // The child array is typed "av", so each child struct has to be wrapped in a variant that
      // names its full signature.
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = append_node(m, &child, menu, items, names, 0);
      if (r >= 0) r = sd_bus_message_close_container(m);
      // Leaving the loop keeps the error in r, which the next round would otherwise overwrite.
      if (r < 0) break;
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Reads an "as" argument into owned strings. A failed read gives an empty list, just as an empty
// array does, and append_item_properties takes that to mean every property.
std::vector<std::string> read_strings(sd_bus_message* m) {
  std::vector<std::string> out;
  char** strv = nullptr;
  if (sd_bus_message_read_strv(m, &strv) >= 0 && strv) {
    for (char** s = strv; *s; ++s) {
      // Names after the 64th are not kept, but the loop still runs to the end because each string
      // is a separate allocation to be freed.
      if (out.size() < 64) out.emplace_back(*s);
      std::free(*s);
    }
    std::free(strv);
  }
  return out;
}

// Takes the answer to a notification request, including the error that comes back when no service
// owns the name, and lets processing go on.
int ignore_reply(sd_bus_message*, void*, sd_bus_error*) { return 0; }

}  // namespace

// Owns the connection and the slots that keep the exported objects, the signal match and the
// pending registration alive. Releasing a slot ends what it stands for, so no callback reaches the
// StatusNotifier through it afterwards.
struct StatusNotifier::Bus {
  sd_bus* bus = nullptr;
  sd_bus_slot* item_slot = nullptr;
  sd_bus_slot* menu_slot = nullptr;
  sd_bus_slot* watcher_match = nullptr;
  sd_bus_slot* register_call = nullptr;
  ~Bus() {
    // The slots belong to the connection and go first. The unref calls accept null, so a connect()
    // that failed half way is cleaned up by the same code.
    sd_bus_slot_unref(register_call);
    sd_bus_slot_unref(watcher_match);
    sd_bus_slot_unref(menu_slot);
    sd_bus_slot_unref(item_slot);
    if (bus) {
      // Messages still queued, such as a last notice, are written out before the connection
      // closes.
      sd_bus_flush(bus);
      sd_bus_close(bus);
      sd_bus_unref(bus);
    }
  }
};

// The bus's callbacks, with access to the object.
struct StatusNotifierCallbacks {
  // The pointer is the one connect() passed when it added the tables and the signal match.
  static StatusNotifier& self(void* userdata) { return *static_cast<StatusNotifier*>(userdata); }

  // One getter serves the item's whole property table and chooses by name. The type appended must
  // match the signature declared in ITEM_VTABLE, so a new property that is not a string needs its
  // own branch before the final return.
  static int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
    StatusNotifier& s = self(userdata);
    const std::string name = property;
    if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (name == "Id") return sd_bus_message_append(reply, "s", s.content_.setup->id.c_str());
    if (name == "Title") return sd_bus_message_append(reply, "s", TITLE);
    if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
    // Tells the host that the item offers only a menu, which fits the empty replies given to
    // Activate and the other click methods.
    if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
    if (name == "Menu") return sd_bus_message_append(reply, "o", MENU_PATH);
    // The pixmaps are scaled anew at each read of the property; nothing is cached.
    if (name == "IconPixmap") return append_pixmaps(reply, argb_pixmaps(s.content_.setup->image));
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return append_pixmaps(reply, {});
    if (name == "ToolTip") {
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r >= 0) r = sd_bus_message_append(reply, "s", "");
      if (r >= 0) r = append_pixmaps(reply, {});
      if (r >= 0) r = sd_bus_message_append(reply, "ss", TITLE, s.content_.tooltip.c_str());
      if (r >= 0) r = sd_bus_message_close_container(reply);
      return r;
    }
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName, IconThemePath.
    return sd_bus_message_append(reply, "s", "");
  }

  // Writes the array even when the list is empty, since the reply must still carry a value of the
  // declared type. The loop goes on after an error, but each step is guarded by r, so nothing more
  // is appended.
  static int append_pixmaps(sd_bus_message* m, const std::vector<ArgbPixmap>& pixmaps) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    for (const auto& p : pixmaps) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.bytes.data(), p.bytes.size());
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // The host's clicks on the icon itself: the menu is what it shows.
  static int no_op(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  static int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    const std::string name = property;
    if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
  }

  // The pointer leads into menu_ and dies when the menu is rebuilt, so don't use it after
  // refresh_menu() or about_to_show(). Id 0 gives null, because item ids start at 1.
  static const BuiltMenuItem* find(const StatusNotifier& s, int id) {
    for (const auto& item : s.menu_)
      if (item_id(item) == id) return &item;
    return nullptr;
  }

  static int get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    StatusNotifier& s = self(userdata);
    std::int32_t parent = 0, depth = -1;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    const std::vector<std::string> names = read_strings(m);
    // The snapshot is empty until something first needs it, so a host that asks for the layout
    // straight away triggers the build.
    if (s.menu_.empty()) s.menu_ = build_menu(s.content_.setup->menu);
    const BuiltMenuItem* node = parent == 0 ? nullptr : find(s, parent);
    // Setting the error returns a negative value, and sd-bus turns that into an error reply to the
    // caller.
    if (parent != 0 && !node) return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownId", "no such item");
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", s.revision_);
    if (r >= 0) r = append_node(reply, node, s.menu_, s.content_.setup->menu, names, depth);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // Sending takes its own reference, so this one is released on success and failure alike. The
    // pointer starts as null, which covers a reply that could not be created.
    sd_bus_message_unref(reply);
    return r;
  }

  // Answers for several items at once. An empty id list means the root and all items; ids that
  // match nothing are left out of the reply without an error.
  static int get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifier& s = self(userdata);
    const void* ids = nullptr;
    std::size_t size = 0;
    int r = sd_bus_message_read_array(m, 'i', &ids, &size);
    if (r < 0) return r;
    // The size is in bytes, so 12 bytes make 3 ids. They are copied because the pointer refers to
    // memory owned by the message.
    std::vector<std::int32_t> wanted(size / sizeof(std::int32_t));
    if (!wanted.empty()) std::memcpy(wanted.data(), ids, wanted.size() * sizeof(std::int32_t));
    const std::vector<std::string> names = read_strings(m);
    if (s.menu_.empty()) s.menu_ = build_menu(s.content_.setup->menu);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    // The root (id 0) too: hosts ask for its properties as for any item's.
    if (r >= 0 && (wanted.empty() || std::find(wanted.begin(), wanted.end(), 0) != wanted.end())) {
      const std::int32_t root = 0;
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append_basic(reply, 'i', &root);
      if (r >= 0) r = append_item_properties(reply, nullptr, s.content_.setup->menu, names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    for (const auto& item : s.menu_) {
      const std::int32_t id = item_id(item);
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) continue;
      if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append_basic(reply, 'i', &id);
      if (r >= 0) r = append_item_properties(reply, &item, s.content_.setup->menu, names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    StatusNotifier& s = self(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    const BuiltMenuItem* item = find(s, id);
    if (!item) return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownId", "no such item");
    if (std::strcmp(name, "label") == 0) return sd_bus_reply_method_return(m, "v", "s", menu_label(item->text).c_str());
    if (std::strcmp(name, "enabled") == 0) return sd_bus_reply_method_return(m, "v", "b", item->enabled ? 1 : 0);
    return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownProperty", "no such property");
  }

  // Runs a clicked item's action; a failing action ends nothing.
  static void clicked(StatusNotifier& s, int id) {
    const BuiltMenuItem* item = find(s, id);
    if (!item || item->kind != TrayMenuItem::Kind::Action) return;
    const auto& items = s.content_.setup->menu;
    // The snapshot's index is checked against the setup's list, and an item without an action is
    // ignored.
    if (item->index >= items.size() || !items[item->index].action) return;
    try {
      items[item->index].action();
    } catch (...) {
      // An action's failure must not unwind into the bus library's C frames;
      // as on Windows, the click then did nothing and the menu stays.
    }
    // An action may have changed a check mark, a label or what is enabled, so the menu is compared
    // again and hosts hear of a difference.
    s.refresh_menu();
  }

  static int event(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifier& s = self(userdata);
    std::int32_t id = 0;
    const char* kind = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &kind);
    if (r < 0) return r;
    const bool click = std::strcmp(kind, "clicked") == 0;
    // The reply goes out before the action runs, so a slow action does not hold up the host's
    // call.
    r = sd_bus_reply_method_return(m, "");
    if (click) clicked(s, id);
    return r;
  }

  // Collects the clicked ids first, replies, and then runs the actions in the order received. At
  // most 64 clicks are taken from one message, which bounds the work a single call can cause.
  static int event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifier& s = self(userdata);
    std::vector<int> clicks;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0 && clicks.size() < 64) {
      r = sd_bus_message_enter_container(m, 'r', "isvu");
      // Entering a container returns 0 at the end of the array, so this ends the loop normally as
      // well as on an error.
      if (r <= 0) break;
      std::int32_t id = 0;
      const char* kind = nullptr;
      r = sd_bus_message_read(m, "is", &id, &kind);
      if (r >= 0 && std::strcmp(kind, "clicked") == 0) clicks.push_back(id);
      // The event's data and timestamp are not used, but they must be skipped before the struct
      // can be left.
      if (r >= 0) r = sd_bus_message_skip(m, "vu");
      if (r >= 0) r = sd_bus_message_exit_container(m);
    }
    r = sd_bus_reply_method_return(m, "ai", 0);
    for (int id : clicks) clicked(s, id);
    return r;
  }

  // Rebuilds the snapshot just before the host opens the menu. No LayoutUpdated signal is sent
  // from here: the true in the reply tells the host to fetch the layout again, and the raised
  // revision marks it as new.
  static int about_to_show(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifier& s = self(userdata);
    const std::vector<BuiltMenuItem> before = s.menu_;
    s.menu_ = build_menu(s.content_.setup->menu);
    const bool changed = !same(before, s.menu_);
    if (changed) ++s.revision_;
    return sd_bus_reply_method_return(m, "b", changed ? 1 : 0);
  }

  static int about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
  }

  // Compares everything a host can see of an item, and also its index, since the item's id is
  // derived from it. Order counts, so two swapped items make the menus differ.
  static bool same(const std::vector<BuiltMenuItem>& a, const std::vector<BuiltMenuItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].kind != b[i].kind || a[i].text != b[i].text || a[i].enabled != b[i].enabled ||
          a[i].checked != b[i].checked || a[i].index != b[i].index)
        return false;
    }
    return true;
  }

  static int owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifier& s = self(userdata);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // The signal match names no particular bus name, so this runs for every owner change on the
    // bus and lets only the watcher's through.
    if (std::strcmp(name, WATCHER_NAME) != 0) return 0;
    // Cleared in both cases, since a new watcher knows nothing of a registration made with the old
    // one. registered() sets it again once the new watcher has answered.
    s.registered_ = false;
    // A watcher that came (or came back) gets the item; one that went takes the icon with it.
    if (new_owner && *new_owner) s.register_with_watcher();
    return 0;
  }

  static int registered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifier& s = self(userdata);
    // The call has been answered, so its slot is released. The unref returns null, which resets
    // the field in the same step.
    s.bus_->register_call = sd_bus_slot_unref(s.bus_->register_call);
    if (sd_bus_message_is_method_error(m, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(m);
      // Replaces the general text set in connect() with the error's name, so that
      // take_absence_note() gives the more exact reason.
      s.absence_ = std::string("no tray host (") + (e && e->name ? e->name : "no watcher") + ")";
      return 0;
    }
    s.registered_ = true;
    return 0;
  }
};

namespace {

using C = StatusNotifierCallbacks;

// sd-bus keeps a pointer to this table instead of a copy, so it has static storage. Properties
// marked CONST are promised not to change while the object exists; ToolTip is not marked, because
// set_tooltip() changes it and signals NewToolTip.
const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", C::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", C::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", C::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", C::item_property, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", C::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", C::item_property, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", C::item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", C::item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", C::item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", C::item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", C::item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", C::item_property, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", C::item_property, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", C::item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", C::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", C::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", C::no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", C::no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", C::no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", C::no_op, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The input signatures must agree with what the handlers read: GetLayout's "iias" is read as two
// integers followed by the string list.
const sd_bus_vtable MENU_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", C::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", C::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", C::menu_property, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "as", C::menu_property, 0, 0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", C::get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", C::get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", C::get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", C::event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", C::event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", C::about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", C::about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

StatusNotifier::StatusNotifier() : bus_(std::make_unique<Bus>()) {}

// Defined here because the header only declares Bus, and the unique_ptr needs the complete type to
// destroy it.
StatusNotifier::~StatusNotifier() = default;

std::unique_ptr<StatusNotifier> StatusNotifier::connect(Content content, std::string& why) {
  std::unique_ptr<StatusNotifier> s(new StatusNotifier());
  // Filled in before any table is added, because the callbacks read the setup through content_.
  s->content_ = std::move(content);
  int r = sd_bus_open_user(&s->bus_->bus);
  const char* unique = nullptr;
  // The unique name comes with the bus's greeting: a bus that is not there fails here.
  if (r >= 0) r = sd_bus_get_unique_name(s->bus_->bus, &unique);
  if (r < 0) {
    why = "no session bus (" + error_text(r) + ")";
    return nullptr;
  }
  // The fixed suffix allows one such name per process. A second connection asking for it is
  // refused and takes the fallback to its unique name.
  s->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  r = sd_bus_request_name(s->bus_->bus, s->bus_name_.c_str(), 0);
  if (r < 0) s->bus_name_ = unique;  // the unique name serves as well
  // The tables store the raw object pointer. Returning the unique_ptr moves only the owner and not
  // the object, so the pointer stays valid until the destructor releases the slots.
  r = sd_bus_add_object_vtable(s->bus_->bus, &s->bus_->item_slot, ITEM_PATH, ITEM_INTERFACE, ITEM_VTABLE, s.get());
  if (r >= 0)
    r = sd_bus_add_object_vtable(s->bus_->bus, &s->bus_->menu_slot, MENU_PATH, MENU_INTERFACE, MENU_VTABLE, s.get());
  if (r >= 0)
    r = sd_bus_match_signal(s->bus_->bus, &s->bus_->watcher_match, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", C::owner_changed, s.get());
  if (r < 0) {
    why = "the session bus refused the tray item (" + error_text(r) + ")";
    return nullptr;
  }
  s->absence_ = "no tray host (no StatusNotifierWatcher on the session bus)";
  // Comes after the signal match is in place, so a watcher that starts between the two steps is
  // not missed. The outcome is not known when connect() returns; it arrives later through
  // process().
  s->register_with_watcher();
  return s;
}

void StatusNotifier::register_with_watcher() {
  // Dropping the old slot cancels a registration still waiting for its answer, so a late reply
  // from a former watcher cannot change registered_.
  bus_->register_call = sd_bus_slot_unref(bus_->register_call);
  sd_bus_call_method_async(bus_->bus, &bus_->register_call, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                           "RegisterStatusNotifierItem", C::registered, this, "s", bus_name_.c_str());
}

int StatusNotifier::fd() const { return sd_bus_get_fd(bus_->bus); }

short StatusNotifier::events() const {
  const int e = sd_bus_get_events(bus_->bus);
  // An error becomes an empty event set, so a negative code is not mistaken for poll flags.
  return static_cast<short>(e < 0 ? 0 : e);
}

int StatusNotifier::timeout_ms() const {
  std::uint64_t until = 0;
  // sd-bus gives an absolute time in microseconds on the monotonic clock, with UINT64_MAX for no
  // deadline. That is why the current time is read from the same clock below.
  if (sd_bus_get_timeout(bus_->bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
  if (until <= now_us) return 0;
  // Rounds up, so 1500 µs left becomes 2 ms. Rounding down would wake the loop before the deadline
  // and make it spin with a timeout of 0.
  const std::uint64_t ms = (until - now_us + 999) / 1000;
  // The cap of one minute also keeps the value within int; a later deadline just takes another
  // round of polling.
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

bool StatusNotifier::process() {
  // Bounded, so that a flood of calls cannot keep the loop from its other work.
  for (int i = 0; i < 256; ++i) {
    // A positive result means something was handled and more may be waiting; 0 means there is
    // nothing left to do for now.
    const int r = sd_bus_process(bus_->bus, nullptr);
    if (r < 0) return false;
    if (r == 0) break;
  }
  return sd_bus_is_open(bus_->bus) > 0;
}

void StatusNotifier::set_tooltip(const std::string& text) {
  if (text == content_.tooltip) return;
  // Stored before the signal goes out, because NewToolTip carries no text and the host reads the
  // ToolTip property back.
  content_.tooltip = text;
  sd_bus_emit_signal(bus_->bus, ITEM_PATH, ITEM_INTERFACE, "NewToolTip", "");
}

void StatusNotifier::refresh_menu() {
  std::vector<BuiltMenuItem> built = build_menu(content_.setup->menu);
  // An unchanged menu keeps its revision and sends no signal, so calling this after each click
  // costs the host nothing.
  if (C::same(built, menu_)) return;
  menu_ = std::move(built);
  ++revision_;
  // The second argument is the parent whose layout changed; 0, the root, makes the host reload the
  // whole menu.
  sd_bus_emit_signal(bus_->bus, MENU_PATH, MENU_INTERFACE, "LayoutUpdated", "ui", revision_, 0);
}

void StatusNotifier::notify(const std::string& title, const std::string& message) {
  // In the argument list 0u asks for a new notice instead of replacing one, the two zeros are the
  // element counts of the empty action and hint arrays, and -1 leaves the display time to the
  // service.
  sd_bus_call_method_async(bus_->bus, nullptr, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", ignore_reply, nullptr, "susssasa{sv}i", TITLE,
                           0u, "", title.c_str(), message.c_str(), 0, 0, -1);
}

std::string StatusNotifier::take_absence_note() {
  // Nothing is used up while the item is registered, so the note is still available if the watcher
  // goes away later.
  if (absence_noted_ || registered_) return {};
  absence_noted_ = true;
  return absence_;
}

std::vector<ArgbPixmap> argb_pixmaps(const util::RgbaImage& image) {
  std::vector<ArgbPixmap> out;
  // An image without area, or whose buffer is not exactly four bytes per pixel, gives an empty
  // list. A 16 by 16 image must have 1024 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return out;
  auto scaled = [&](int w, int h) {
    // A box filter over the source pixels each target pixel covers, with
    // colours weighted by their alpha so that transparent edges do not darken.
    ArgbPixmap p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Each target pixel covers the half-open range from x0 to x1. Going from 64 to 48 pixels,
        // target column 1 takes source column 1, and column 2 takes columns 2 and 3. The max keeps
        // at least one source pixel in the range, so n below is never 0.
        const int x0 = x * image.width / w, x1 = std::max(x0 + 1, (x + 1) * image.width / w);
        const int y0 = y * image.height / h, y1 = std::max(y0 + 1, (y + 1) * image.height / h);
        double a = 0, r = 0, g = 0, b = 0;
        int n = 0;
        for (int sy = y0; sy < y1; ++sy) {
          for (int sx = x0; sx < x1; ++sx) {
            const util::Rgba c = image.at(sx, sy);
            a += c.a;
            r += c.r * c.a;
            g += c.g * c.a;
            b += c.b * c.a;
            ++n;
          }
        }
        std::uint8_t* d = &p.bytes[(static_cast<std::size_t>(y) * w + x) * 4];
        // Alpha is a plain average, while colours are divided by the summed alpha. One opaque red
        // and one transparent black pixel give alpha 128 and red still 255. Where the summed alpha
        // is 0 the colours are set to 0, which avoids dividing by zero.
        d[0] = static_cast<std::uint8_t>(a / n + 0.5);
        d[1] = a > 0 ? static_cast<std::uint8_t>(r / a + 0.5) : 0;
        d[2] = a > 0 ? static_cast<std::uint8_t>(g / a + 0.5) : 0;
        d[3] = a > 0 ? static_cast<std::uint8_t>(b / a + 0.5) : 0;
      }
    }
    return p;
  };
  out.push_back(scaled(image.width, image.height));
  for (int size : {48, 32, 24, 22, 16}) {
    // The strict comparison leaves out the image's own size, which is already in the list. A 32 by
    // 32 image gives 32, 24, 22 and 16.
    if (size < image.width && size < image.height) out.push_back(scaled(size, size));
  }
  return out;
}

std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Adds the extra underscore before the character itself, so "a_b" becomes "a__b" and the host
    // shows a single one.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace tavrolin::platform::detail
