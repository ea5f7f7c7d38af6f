#include "tavrolin/detection/redact.h"

#include <algorithm>
#include <optional>
#include <span>

#include "tavrolin/detection/process_snapshot.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::detection {
namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

bool in(std::span<const std::string_view> set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool has_space(std::string_view t) { return t.find_first_of(kSpace) != std::string_view::npos; }
bool has_separator(std::string_view t) { return t.find_first_of("/\\") != std::string_view::npos; }

// "-p" or "-m" with text attached ("-ptext", "-p=text"): the prompt or message
// itself is glued to the flag.
bool is_attached_always_redacted(std::string_view t) {
  return t.size() > 2 && t[0] == '-' && t[1] != '-' && in(ALWAYS_REDACT_FLAGS, t.substr(0, 2));
}

// The whole command line in argv[0]: it holds white space and every later
// argument is empty.
bool is_one_text(const std::vector<std::string>& argv) {
  return !argv.empty() && has_space(argv[0]) &&
         std::all_of(argv.begin() + 1, argv.end(), [](const std::string& a) { return a.empty(); });
}

std::vector<std::string> split_on_space(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = text.find_first_not_of(kSpace);
  while (i != std::string_view::npos) {
    const std::size_t end = text.find_first_of(kSpace, i);
    out.emplace_back(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    i = end == std::string_view::npos ? end : text.find_first_not_of(kSpace, end);
  }
  return out;
}

// A piece of a split line that reads as the rest of a path cut at a space
// ("Smith\AppData\...", "dir/claude"): a separator, but no root or drive of
// its own.
bool continues_path(std::string_view piece) {
  if (!has_separator(piece) || piece[0] == '/' || piece[0] == '\\') return false;
  const bool drive = piece.size() > 2 && piece[1] == ':' && (piece[2] == '/' || piece[2] == '\\');
  return !drive;
}

// The program's name of a split line: the last segment of its first piece,
// unless that piece is a path that may go on in a later piece before the
// first flag; its last segment may then be part of a folder's name.
std::string split_program_name(const std::vector<std::string>& pieces) {
  if (has_separator(pieces[0])) {
    for (std::size_t i = 1; i < pieces.size() && pieces[i][0] != '-'; ++i)
      if (continues_path(pieces[i])) return std::string(REDACTED);
  }
  return std::string(util::path_basename(pieces[0]));
}

// A flag of either list: after a free-text flag only these still read as
// flags, since the value itself may begin with "-".
bool is_known_flag(std::string_view name) { return in(SAFE_VALUE_FLAGS, name) || in(ALWAYS_REDACT_FLAGS, name); }

// The token after a flag that takes free text, when it begins with "-": the
// prompt itself ("-p -text"), unless it is one of the flags the lists name
// ("-p --resume <id>"). Such a flag with "=" keeps its name alone.
std::optional<std::string> after_free_text_flag(const std::string& tok) {
  if (is_known_flag(tok)) return std::nullopt;
  const auto eq = tok.find('=');
  if (eq != std::string::npos && is_known_flag(std::string_view(tok.data(), eq)))
    return tok.substr(0, eq + 1) + std::string(REDACTED);
  return std::string(REDACTED);
}

std::vector<std::string> redact_tokens(const std::vector<std::string>& argv, std::string program) {
  std::vector<std::string> out;
  out.reserve(std::min(argv.size(), MAX_ARGV_TOKENS) + 1);
  out.push_back(std::move(program));
  std::string_view pending;  // empty: none
  const std::size_t last = std::min(argv.size(), MAX_ARGV_TOKENS);
  for (std::size_t i = 1; i < last; ++i) {
    const std::string& tok = argv[i];
    if (!tok.empty() && tok[0] == '-' && !pending.empty() && in(ALWAYS_REDACT_FLAGS, pending)) {
      if (auto value = after_free_text_flag(tok)) {
        out.push_back(std::move(*value));
        pending = {};
        continue;
      }
    }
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
    // A value or positional argument. One holding white space (a dash token
    // among them) is free text even after a value-safe flag.
    const bool keep = !pending.empty() && is_value_safe_flag(pending) && !has_space(tok) &&
                      !(!tok.empty() && tok[0] == '-');
    out.push_back(keep ? tok : std::string(REDACTED));
    pending = {};
  }
  if (argv.size() > MAX_ARGV_TOKENS) out.emplace_back("...");
  return out;
}

std::vector<std::string> redact_whole(const std::vector<std::string>& argv) {
  return redact_tokens(argv, std::string(util::path_basename(argv[0])));
}

// The text's last segment is the process's own program: its executable's
// file name, or its name where that holds no white space (a name that does
// may be a title set through the name as well). Compared without case or
// ".exe"; what is kept is that segment, which is no more than the name.
bool names_the_program(std::string_view text, const ProcessInfo& proc) {
  const std::string last = util::normalize_name(util::path_basename(text), true);
  if (last.empty()) return false;
  if (!proc.name.empty() && !has_space(proc.name) && util::normalize_name(proc.name, true) == last) return true;
  const auto& exe = proc.exe();
  return exe && util::normalize_name(util::path_basename(*exe), true) == last;
}

}  // namespace

bool is_value_safe_flag(std::string_view flag) {
  return in(SAFE_VALUE_FLAGS, flag) && !in(ALWAYS_REDACT_FLAGS, flag);
}

std::vector<std::string> redact_argv(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  if (is_one_text(argv)) {
    const auto pieces = split_on_space(argv[0]);
    if (pieces.empty()) return {""};
    return redact_tokens(pieces, split_program_name(pieces));
  }
  return redact_whole(argv);
}

std::vector<std::string> redact_command(const ProcessInfo& proc) {
  const auto& argv = proc.cmdline();
  if (is_one_text(argv) && names_the_program(argv[0], proc)) return redact_whole(argv);
  return redact_argv(argv);
}

}  // namespace tavrolin::detection
