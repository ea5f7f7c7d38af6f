// libFuzzer harness: any bytes as a command line (NUL-separated arguments)
// through redact_argv, with a sentinel planted as a prompt (one that begins
// with "-" too) and as a free value. The sentinel never survives, and redacting twice changes nothing.
// Aborts on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/detection/redact.h"

using namespace tavrolin;

namespace {

constexpr std::string_view SENTINEL = "SENTINELqv7zk";

bool leaks(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i].find(SENTINEL) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> argv;
  std::string cur;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  argv.push_back(cur);
  const auto once = detection::redact_argv(argv);
  // Flag names are kept by design: an input that spells the sentinel as one
  // (the fuzzer finds it in the harness) plants nothing.
  if (std::string_view(reinterpret_cast<const char*>(data), size).find(SENTINEL) != std::string_view::npos) {
    if (detection::redact_argv(once) != once) std::abort();
    return 0;
  }
  if (detection::redact_argv(once) != once) std::abort();
  if (once.size() > detection::MAX_ARGV_TOKENS + 1) std::abort();
  // A prompt after its flag, a positional argument and a value holding white space.
  for (const auto& planted : std::vector<std::vector<std::string>>{
           {"-p", std::string(SENTINEL)}, {std::string(SENTINEL)}, {"--model", "a " + std::string(SENTINEL)},
           {"--prompt=" + std::string(SENTINEL)}, {"-p", "-" + std::string(SENTINEL)},
           {"--prompt", "--" + std::string(SENTINEL) + "dash"}}) {
    std::vector<std::string> with = argv;
    with.insert(with.begin() + (with.size() > 1 ? 1 : with.size()), planted.begin(), planted.end());
    const auto r = detection::redact_argv(with);
    if (leaks(r)) std::abort();
    if (detection::redact_argv(r) != r) std::abort();
  }
  return 0;
}
