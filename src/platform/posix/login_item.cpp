// Start at Login on a Linux desktop: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when the variable is
// unset or not absolute), which every desktop that follows the XDG autostart
// rules starts at login.
#include "platform/login_item.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/private_file.h"
#include "tavrolin/util/escapes.h"

namespace tavrolin::platform {
namespace {

// The control characters a desktop-entry string escapes (besides \s, a
// space, which it only reads).
constexpr std::string_view DESKTOP_ESCAPE_LETTERS = "nrt";

std::string autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/autostart";
  const std::string home = home_dir();
  if (home.empty()) return {};
  return home + "/.config/autostart";
}

// The entry's file: the name with anything but letters, digits, '.', '-' and
// '_' made '-', so that a name can never leave the folder.
std::string entry_file(const std::string& name) {
  const std::string dir = autostart_dir();
  if (dir.empty() || name.empty()) return {};
  std::string stem;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    stem += plain ? c : '-';
  }
  if (stem.front() == '.') stem.front() = '-';
  return dir + "/" + stem + ".desktop";
}

bool make_dirs(const std::string& dir) {
  std::string part;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    part = dir.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool quoted_argument(const std::string& command) {
  return command.size() >= 2 && command.front() == '"' && command.back() == '"' &&
         command.find('"', 1) == command.size() - 1;
}

// The command as an Exec value: a program in double quotes has the characters
// that are reserved inside quotes escaped, '%' (a field code) is doubled, and
// the value is escaped as a desktop-entry string.
std::string exec_value(const std::string& command) {
  std::string exec;
  if (quoted_argument(command)) {
    exec = "\"";
    for (char c : command.substr(1, command.size() - 2)) {
      if (c == '`' || c == '$' || c == '\\') exec += '\\';
      exec += c;
    }
    exec += '"';
  } else {
    exec = command;
  }
  std::string out;
  for (char c : exec) {
    if (c == '%') {
      out += "%%";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (const char letter = util::escape_letter(c, DESKTOP_ESCAPE_LETTERS)) {
      out += '\\';
      out += letter;
    } else {
      out += c;
    }
  }
  return out;
}

std::string command_from_exec(const std::string& value) {
  std::string exec;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      const char escaped = util::escaped_char(n, DESKTOP_ESCAPE_LETTERS);
      exec += escaped ? escaped : n == 's' ? ' ' : n;
    } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      exec += '%';
      ++i;
    } else {
      exec += c;
    }
  }
  if (!quoted_argument(exec)) return exec;
  std::string command = "\"";
  for (std::size_t i = 1; i + 1 < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 2 < exec.size()) ++i;
    command += exec[i];
  }
  command += '"';
  return command;
}

}  // namespace

bool login_items_supported() { return true; }

bool login_item_exists(const std::string& name) {
  const std::string file = entry_file(name);
  struct stat st {};
  return !file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> login_item_command(const std::string& name) {
  const std::string file = entry_file(name);
  if (file.empty()) return std::nullopt;
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  bool in_entry = false;
  for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (in_entry && line.rfind("Exec=", 0) == 0) return command_from_exec(line.substr(5));
  }
  return std::nullopt;
}

bool set_login_item(const std::string& name, const std::string& command) {
  const std::string file = entry_file(name);
  if (file.empty() || command.empty()) return false;
  if (!make_dirs(file.substr(0, file.rfind('/')))) return false;
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Tavrolin\n"
       << "Comment=Measures how you use AI coding tools on this computer\n"
       << "Exec=" << exec_value(command) << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  const std::string data = text.str();
  // Written beside and renamed over, so that a desktop never reads half an entry.
  const std::string tmp = file + ".tmp";
  bool ok = write_private_file(tmp, data);
  if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

void remove_login_item(const std::string& name) {
  const std::string file = entry_file(name);
  if (!file.empty()) ::unlink(file.c_str());
}

}  // namespace tavrolin::platform
