// Hard links: a second name for an existing file on the same file system.
//
// The usage tools read a folder of hard links to the logs in place of the
// whole log tree; a hard link (unlike a symbolic one) reads as the file itself.
//
// Nothing here throws; a failure is reported by the return value only.
#pragma once

#include <string>

namespace tavrolin::platform {

// Creates `link` as a new name of the existing regular file `target` (UTF-8
// paths). False when it cannot be made: `link` already exists, the two lie on
// different file systems or volumes, the file system has no hard links, or
// access is denied.
bool create_hard_link(const std::string& target, const std::string& link);

}  // namespace tavrolin::platform
