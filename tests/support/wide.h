// UTF-8 to the wide strings of the Windows API (test code that builds
// command lines and environment blocks).
#pragma once

#include <string>

#include "tavrolin/util/utf8.h"

namespace tavrolin::test {

inline std::wstring widen(const std::string& s) {
  const std::u16string w = util::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

}  // namespace tavrolin::test
