#include "tavrolin/util/guard.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace tavrolin::util {

namespace {

[[noreturn]] void out_of_memory() {
  std::fputs("tavrolin: out of memory\n", stderr);
  std::abort();
}

}  // namespace

void make_allocation_failure_fatal() { std::set_new_handler(&out_of_memory); }

std::exception_ptr run_guarded(const std::function<void()>& body) noexcept {
  try {
    if (body) body();
    return nullptr;
  } catch (...) {
    // Whatever the body let out, of any type: it is handed back, not lost.
    return std::current_exception();
  }
}

}  // namespace tavrolin::util
