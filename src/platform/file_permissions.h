// Owner-only access to the agent's own folders and files: the data folder
// holds every session's folder and command line, and the credentials file a
// device token.
//
// POSIX: folders 0700, files 0600, and a process umask of 077 so that what
// the process creates (SQLite's database and its -wal and -shm files, the
// lock file, the credentials file) starts owner-only. Windows: folders and
// files under the user's profile already inherit an access list that keeps
// other users out, so the mode calls are no-ops there and folders are
// created plainly.
//
// Nothing here throws; a failure is reported by the return value only.
#pragma once

#include <string>

namespace tavrolin::platform {

// Sets the process umask to 077. Process-wide and inherited by children:
// call it at start, before any thread runs.
void restrict_new_files_to_owner();

// Creates `dir` and its missing parents; every folder it creates is
// owner-only (0700), folders that were there are left as they are. True when
// `dir` is a folder afterwards.
bool create_private_dirs(const std::string& dir);

// Makes an existing folder owner-only: the group's and others' permissions
// are taken away, the owner's kept (0755 becomes 0700, 0500 stays). True when
// done.
bool make_dir_private(const std::string& dir);

// Makes an existing regular file owner-only the same way (0644 becomes 0600,
// 0400 stays 0400: permissions are only ever taken away). False when it is
// missing, is not a regular file, or its mode cannot be set.
bool make_file_private(const std::string& file);

}  // namespace tavrolin::platform
