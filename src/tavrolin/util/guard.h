// The two rules of failure every thread of the agent follows.
//
// Allocation failure is fatal: once a program's entry point has called
// make_allocation_failure_fatal(), an allocation that cannot be met writes one
// line to standard error and aborts the process, so no code guards an
// allocation and std::bad_alloc never reaches a handler.
//
// A thread's body runs under run_guarded(), the one place that catches what
// a body lets out: the failure comes back to whoever started the thread, to
// report it and start the thread again, and never ends the process.
#pragma once

#include <exception>
#include <functional>

namespace tavrolin::util {

void make_allocation_failure_fatal();

// Runs `body`; nothing (a null pointer) when it returned, else what ended it.
std::exception_ptr run_guarded(const std::function<void()>& body) noexcept;

}  // namespace tavrolin::util
