// Files in a folder that another program fills: listed, read and deleted one
// name at a time, relative to that folder, never following a symbolic link
// (or, on Windows, any reparse point) out of it. Nothing here throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrolin::platform {

// UTF-8 names of the regular files directly in `dir`, in no set order:
// folders, links, devices and pipes are left out, and on Windows so is a name
// that has no UTF-8 form. Nothing when `dir` is not a folder or cannot be read.
std::optional<std::vector<std::string>> list_plain_files(const std::string& dir);

enum class SpoolRead {
  Ok,
  Missing,   // no such name (any more)
  TooLarge,  // longer than the cap; nothing read
  Refused,   // a link, not a regular file, or a name that is not one plain component
  Failed,    // could not be opened or read
};

struct SpoolContent {
  SpoolRead status = SpoolRead::Failed;
  std::string bytes;  // the whole file when Ok
};

// Reads the file `name` in `dir` if it is a regular file of at most
// `max_bytes`, opened without following a link at its name.
SpoolContent read_plain_file(const std::string& dir, const std::string& name, std::size_t max_bytes);

enum class SpoolRemove { Removed, Missing, Failed };

// Deletes the entry `name` in `dir` (a link itself, never what it points to).
SpoolRemove remove_plain_file(const std::string& dir, const std::string& name);

}  // namespace tavrolin::platform
