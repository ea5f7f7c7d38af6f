#include "tavrolin/redact.h"

#include <algorithm>

#include "tavrolin/detectors/match_utils.h"

namespace tavrolin {
namespace {

bool in(std::span<const std::string_view> set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool has_space(std::string_view t) { return t.find_first_of(" \t\r\n\v\f") != std::string_view::npos; }

// "-p" or "-m" with text attached ("-ptext", "-p=text"): the prompt or message
// itself is glued to the flag.
bool is_attached_always_redacted(std::string_view t) {
  return t.size() > 2 && t[0] == '-' && t[1] != '-' && in(ALWAYS_REDACT_FLAGS, t.substr(0, 2));
}

}  // namespace

bool is_value_safe_flag(std::string_view flag) {
  return in(SAFE_VALUE_FLAGS, flag) && !in(ALWAYS_REDACT_FLAGS, flag);
}

std::vector<std::string> redact_argv(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  if (argv.empty()) return out;
  out.reserve(std::min(argv.size(), MAX_ARGV_TOKENS) + 1);
  out.emplace_back(detectors::_basename(argv[0]));
  std::string_view pending;  // empty: none
  const std::size_t last = std::min(argv.size(), MAX_ARGV_TOKENS);
  for (std::size_t i = 1; i < last; ++i) {
    const std::string& tok = argv[i];
    if (!tok.empty() && tok[0] == '-' && !has_space(tok)) {
      pending = {};
      if (is_attached_always_redacted(tok)) {
        out.push_back(tok.substr(0, 2) + (tok[2] == '=' ? "=" : "") + std::string(REDACTED));
        continue;
      }
      const auto eq = tok.find('=');
      if (eq != std::string::npos) {
        const std::string_view name(tok.data(), eq);
        if (is_value_safe_flag(name))
          out.push_back(tok);
        else
          out.push_back(std::string(name) + "=" + std::string(REDACTED));
      } else {
        out.push_back(tok);
        pending = argv[i];
      }
      continue;
    }
    // A value or positional argument. A dash token holding white space is
    // free text even after a value-safe flag.
    const bool keep = !pending.empty() && is_value_safe_flag(pending) && !(!tok.empty() && tok[0] == '-');
    out.push_back(keep ? tok : std::string(REDACTED));
    pending = {};
  }
  if (argv.size() > MAX_ARGV_TOKENS) out.emplace_back("...");
  return out;
}

}  // namespace tavrolin
