#include "tavrolin/util/fs.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <type_traits>

#include "tavrolin/util/utf8.h"

namespace tavrolin::util {

namespace {
// Where the native path is UTF-16 (Windows), convert with our own lenient
// converters: the library's converters throw on a lone surrogate.
[[maybe_unused]] std::string native_to_utf8(const std::string& s) { return s; }
// The type of p.native() selects the overload, so one of the two is unused on a given platform.
[[maybe_unused]] std::string native_to_utf8(const std::wstring& w) {
  return utf16_to_utf8(std::u16string(w.begin(), w.end()));
}
template <class Native>
Native utf8_to_native(std::string_view utf8) {
  // The branch is chosen at compile time, because the two return different string types and only
  // one converts to Native.
  if constexpr (std::is_same_v<Native, std::wstring>) {
    const std::u16string w = utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
  } else {
    return sanitize_utf8(utf8);
  }
}
}  // namespace

fs::path path_from_utf8(std::string_view utf8) { return fs::path(utf8_to_native<fs::path::string_type>(utf8)); }

std::string path_to_utf8(const fs::path& p) { return native_to_utf8(p.native()); }

std::optional<std::string> read_file(const fs::path& p, std::uint64_t max_bytes) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    char buf[64 * 1024];
    while (in) {
      in.read(buf, sizeof buf);
      const auto n = static_cast<std::uint64_t>(in.gcount());
      if (out.size() + n > max_bytes) return std::nullopt;
      out.append(buf, static_cast<std::size_t>(n));
    }
    if (in.bad()) return std::nullopt;
    return out;
  } catch (const std::exception&) {
    return std::nullopt;  // the file vanished or failed to read half way
  }
}

bool write_file(const fs::path& p, std::string_view data) {
  try {
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return !out.fail();
  } catch (const std::exception&) {
    return false;  // the folder cannot be written
  }
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  try {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      names.push_back(path_to_utf8(it->path().filename()));
    }
  } catch (const std::exception&) {
    // The folder changed or vanished while it was listed: the names read so far.
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void remove_below(const fs::path& dir, int depth) {
  if (depth > 128) return;
  // Listed whole before anything goes: an iterator is never asked to step
  // over what was removed under it. Allocation failure ends the process.
  std::vector<fs::path> entries;
  std::error_code ec;
  {
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;  // what was read so far goes, the rest stays
      entries.push_back(it->path());
    }
  }
  for (const auto& entry : entries) {
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) continue;  // vanished, or cannot be looked at: nothing to do here
    if (fs::is_directory(status)) remove_below(entry, depth + 1);
    fs::remove(entry, ec);
  }
}

}  // namespace

bool remove_tree(const fs::path& path) noexcept {
  auto gone = [&path] {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
  };
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec) return false;
  if (fs::is_directory(status)) remove_below(path, 0);
  fs::remove(path, ec);
  return gone();
}

}  // namespace tavrolin::util
