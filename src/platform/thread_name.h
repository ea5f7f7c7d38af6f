// Names of threads as the OS shows them (debuggers, ps, Process Explorer).
#pragma once

#include <string>
#include <string_view>

namespace tavrolin::platform {

// Names the calling thread. Linux keeps only the first 15 bytes of a name
// (cut at a character boundary); Windows keeps the whole name. Failures are
// ignored: a thread name is a diagnostic aid, never needed for correctness.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the OS holds it; empty when it cannot be read.
std::string current_thread_name();

}  // namespace tavrolin::platform
