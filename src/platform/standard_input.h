// Standard input, read with a size bound and a deadline: a program that
// another program starts many times a second must never hang on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavrolin::platform {

struct StandardInput {
  std::string data;       // at most the bound
  bool complete = false;  // the end of the input was reached (or `enough` said so)
};

// Reads until the end of input, `max_bytes`, the deadline, or until
// `enough(data so far)` answers true (checked after each chunk). A terminal
// (console) on standard input is not read at all: nobody is typing JSON into
// it. Never throws; a failed read ends the reading with what came so far.
StandardInput read_standard_input(std::size_t max_bytes, std::chrono::milliseconds deadline,
                                  const std::function<bool(std::string_view)>& enough = {});

// Writes the text to standard output and flushes; false when that failed.
bool write_standard_output(std::string_view text);

}  // namespace tavrolin::platform
