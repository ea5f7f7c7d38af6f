// File-system helpers on std::filesystem. Paths travel as UTF-8 text between
// layers; convert at this boundary only (on Windows a path is UTF-16 inside).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::util {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const fs::path& p);  // generic form is not used: native separators

// The whole file, or nothing when it cannot be read or is larger than `max_bytes`.
std::optional<std::string> read_file(const fs::path& p, std::uint64_t max_bytes = 64u << 20);
// Writes the whole file (creating parent folders); false on failure.
bool write_file(const fs::path& p, std::string_view data);

bool is_file(const fs::path& p);       // never throws
bool is_directory(const fs::path& p);  // never throws
// Entries of one folder (names only, sorted); empty when it cannot be listed.
std::vector<std::string> list_dir(const fs::path& dir);

// Removes `path` and everything below it, following no link; true when it is
// gone. Each folder is listed once and each entry removed once: an entry that
// vanishes meanwhile (another thread or process removed it) is simply gone,
// where the standard library's remove_all on Windows tries such an entry
// again forever. Never throws; folders nested deeper than 128 stay.
bool remove_tree(const fs::path& path) noexcept;

}  // namespace tavrolin::util
