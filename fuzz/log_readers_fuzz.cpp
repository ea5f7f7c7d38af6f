// libFuzzer harness: any bytes as the log of each tool (Claude, Codex,
// Gemini, Copilot) read fresh and through the log cache, then with more
// bytes appended: the cached read always equals a fresh read of the same
// file. The readers never throw. Aborts on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/logs/copilot_usage.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/util/fs.h"
#include "temp_root.h"

using namespace tavrolin;
namespace fs = std::filesystem;

namespace {

struct Home {
  fs::path root;
  records::Settings settings;
  Home() {
    root = fuzz::make_temp_root("tavrolin-fuzz-logs-");
    settings.claude_projects_dir = (root / "claude").string();
    settings.codex_sessions_dir = (root / "codex").string();
    settings.gemini_tmp_dir = (root / "gemini").string();
    settings.copilot_session_state_dir = (root / "copilot").string();
    settings.home = root.string();
    fs::create_directories(root / "claude" / "p");
    fs::create_directories(root / "codex");
    fs::create_directories(root / "gemini" / "h" / "chats");
    fs::create_directories(root / "copilot" / "s");
  }
  ~Home() {
    tavrolin::util::remove_tree(root);
  }
};

void write(const fs::path& p, std::string_view data, bool append) {
  std::ofstream out(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

using Reader = std::vector<logs::Record> (*)(const records::Settings&, std::string_view, logs::LogCache*);

void check(const Home& home, const fs::path& file, std::string_view id, Reader read, std::string_view first,
           std::string_view rest) {
  logs::LogCache cache;
  write(file, first, false);
  if (read(home.settings, id, &cache) != read(home.settings, id, nullptr)) std::abort();
  write(file, rest, true);
  // The cache reads only the appended part; the answer is that of a fresh read.
  if (read(home.settings, id, &cache) != read(home.settings, id, nullptr)) std::abort();
  if (read(home.settings, id, &cache) != read(home.settings, id, nullptr)) std::abort();
  fs::remove(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Home home;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte chooses where the append splits the input.
  const std::size_t split = size ? (static_cast<std::size_t>(data[0]) * size) / 256 : 0;
  const std::string_view first = input.substr(0, split), rest = input.substr(split);
  try {
    check(home, home.root / "claude" / "p" / "c.jsonl", "c", &logs::claude_records, first, rest);
    check(home, home.root / "codex" / "x.jsonl", "x", &logs::codex_records, first, rest);
    check(home, home.root / "gemini" / "h" / "chats" / "session-1.jsonl", "g", &logs::gemini_records, first, rest);
    check(home, home.root / "gemini" / "h" / "chats" / "session-2.json", "g", &logs::gemini_records, first, rest);
    check(home, home.root / "copilot" / "s" / "events.jsonl", "s", &logs::copilot_records, first, rest);
    // The usage entry of the same bytes: its total is the sum of its kinds.
    write(home.root / "copilot" / "s" / "events.jsonl", input, false);
    if (auto e = logs::copilot::detail::read_conversation_folder(home.root / "copilot" / "s")) {
      const auto part = [](const records::Value& v) { return std::get<std::int64_t>(v); };
      if (part(e->total_tokens) != part(e->input_tokens) + part(e->output_tokens) + part(e->cache_read_tokens) +
                                       part(e->cache_creation_tokens))
        std::abort();
    }
    fs::remove(home.root / "copilot" / "s" / "events.jsonl");
  } catch (const logs::LogReadError&) {
    // A read failure of the file system, not of its content.
  }
  return 0;
}
