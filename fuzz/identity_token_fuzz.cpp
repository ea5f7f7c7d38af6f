// libFuzzer harness: any bytes as the identity token of the Codex auth file
// (as the token itself, and as its payload between a header and a
// signature), and as the whole auth file and the Claude and Gemini account
// files the tier readers look at. Nothing crashes; a plan is never empty and
// never longer than what it came from. Aborts on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "tavrolin/detection/detectors/codex_account.h"
#include "tavrolin/detection/detectors/tier_readers.h"
#include "tavrolin/util/digest.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "temp_root.h"

using namespace tavrolin;
using namespace tavrolin::detection::detectors;
namespace fs = std::filesystem;

namespace {

struct Home {
  fs::path root;
  DetectorContext context;
  Home() {
    root = fuzz::make_temp_root("tavrolin-fuzz-tier-");
    fs::create_directories(root / ".gemini");
    auto settings = std::make_shared<records::Settings>();
    settings->home = root.string();
    context.settings = settings;  // no environment: no key is set
  }
  ~Home() {
    tavrolin::util::remove_tree(root);
  }
};

void write(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void check_plan(const std::optional<std::string>& plan, std::size_t from) {
  if (plan && (plan->empty() || plan->size() > from)) std::abort();
}

// A label "<kind> (<plan>)" is bounded by the file it was read from; a JSON
// form escapes each byte into at most six.
void check_tier(const std::optional<std::string>& tier, std::size_t file_bytes) {
  if (tier && (tier->empty() || tier->size() > 6 * file_bytes + 64)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Home home;
  const std::string input(reinterpret_cast<const char*>(data), size);

  check_plan(detail::plan_from_jwt(util::Json(input)), size);
  const std::string token = "eyJhbGciOiJub25lIn0." + util::base64url_encode(data, size) + ".c2ln";
  check_plan(detail::plan_from_jwt(util::Json(token)), size);

  const fs::path auth = home.root / "auth.json";
  write(auth, input);
  check_tier(codex_account_tier(auth.string()), size);
  util::OrderedJson file = {{"tokens", {{"id_token", token}}}};
  const std::string wrapped = util::dump_ascii(file);
  write(auth, wrapped);
  check_tier(codex_account_tier(auth.string()), wrapped.size());

  write(home.root / ".claude.json", input);
  check_tier(claude_account_tier(home.context), size);
  write(home.root / ".gemini" / "google_accounts.json", input);
  check_tier(gemini_account_tier(home.context), size);
  return 0;
}
