// Writing a file that only its owner may read: the credentials file.
#pragma once

#include <string>
#include <string_view>

namespace tavrolin::platform {

// Creates or truncates `file` and writes `data`, with the file owner-only
// before its first byte: mode 0600 on POSIX (also for a file that was there
// with a wider mode; a symbolic link is not followed), a protected access
// list granting the current user alone on Windows. False on any failure.
bool write_private_file(const std::string& file, std::string_view data);

}  // namespace tavrolin::platform
