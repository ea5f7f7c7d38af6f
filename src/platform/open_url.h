// Opening a web address in the user's default browser.
#pragma once

#include <string>

namespace tavrolin::platform {

// Only "http://" and "https://" addresses are handed on (anything else could
// name a program or a file to run). Windows: ShellExecuteW "open". Elsewhere:
// xdg-open, found on PATH, started detached without a shell (no zombie is
// left). Returns false when nothing could be started; never throws.
bool open_url(const std::string& url);

// Whether `url` is one that open_url hands on.
bool is_openable_url(const std::string& url);

}  // namespace tavrolin::platform
