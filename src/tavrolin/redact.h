// Command lines reduced to metadata: the program's name, flag names, and the
// values of a few flags whose values are never free text. Every other value
// and every positional argument becomes "<redacted>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrolin {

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
std::vector<std::string> redact_argv(const std::vector<std::string>& argv);

}  // namespace tavrolin
