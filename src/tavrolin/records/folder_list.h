// A tool's log-folder setting names one folder or several, separated by the
// platform's path-list separator (';' on Windows, ':' elsewhere), so that a
// second configuration of a tool, or its home inside another system on the
// machine, is read beside the first.
#pragma once

#include <string>
#include <vector>

namespace tavrolin::records {

// ';' on Windows, ':' elsewhere.
char path_list_separator(bool is_windows);

// Whether `path` is absolute in the platform's terms: "/x" elsewhere; "C:\x",
// "C:/x", "\\server\share" or "//server/share" on Windows.
bool is_absolute_folder(const std::string& path, bool is_windows);

// The folders of a setting's text. A text without a separator is one folder,
// taken as given (a relative one resolves against the working directory, as
// a single folder always did). Of a list, empty and relative entries are
// dropped (a stray separator must not make the working directory a log
// folder), and so is a repeat. A folder that does not exist stays: the
// readers find nothing there.
std::vector<std::string> folder_list(const std::string& setting, bool is_windows);
// The same with this build's separator (platform::is_windows()).
std::vector<std::string> folder_list(const std::string& setting);

// The setting's text with the `extra` folders it does not name yet appended.
std::string with_folders(const std::string& setting, const std::vector<std::string>& extra, bool is_windows);

}  // namespace tavrolin::records
