// Command lines reduced to metadata: the program's name, flag names, and the
// values of a few flags whose values are never free text. Every other value
// and every positional argument becomes "<redacted>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::detection {

class ProcessInfo;

inline constexpr std::string_view SAFE_VALUE_FLAGS[] = {
    "-m", "--model", "--config", "--effort", "--resume", "--profile", "--provider",
    "--input-format", "--output-format", "--permission-mode", "--reasoning-effort"};
inline constexpr std::string_view ALWAYS_REDACT_FLAGS[] = {
    "-m", "-p", "--print", "--prompt", "--message", "--message-file", "--system-prompt",
    "--append-system-prompt"};
inline constexpr std::size_t MAX_ARGV_TOKENS = 20;
inline constexpr std::string_view REDACTED = "<redacted>";

// In SAFE_VALUE_FLAGS and not in ALWAYS_REDACT_FLAGS.
bool is_value_safe_flag(std::string_view flag);

// The redacted form of argv (program first). A token that begins with "-" is a
// flag unless it holds white space (then it is a value); an always-redacted
// short flag with text attached ("-ptext") becomes the flag and "<redacted>".
// A value holding white space is free text, even after a value-safe flag (no
// model, profile or id holds any). The token after a flag that takes free
// text (ALWAYS_REDACT_FLAGS) is its value whatever it looks like ("-p -text"),
// unless it is a flag of either list ("-p --resume <id>"; with "=", only the
// name stays).
//
// A process that wrote its title over its arguments shows one argument (or one
// followed by empty ones, the title's padding) holding the whole line: such an
// argument holding white space is split on white space first. Its program
// name is the last segment of the first piece, or "<redacted>" where the path
// may go on across white space (a folder name holding a space).
std::vector<std::string> redact_argv(const std::vector<std::string>& argv);

// redact_argv of the process's arguments, except that one argument holding
// white space whose last segment is the executable's file name or the
// process's name is a program path (C:\Program Files\...\tool.exe), not a
// title, and is not split. The executable's path is read only then.
std::vector<std::string> redact_command(const ProcessInfo& proc);

}  // namespace tavrolin::detection
