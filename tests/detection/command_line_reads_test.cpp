// The walk reads a command line only for names a rule can match
// (command_line_needed); every catalogue rule still matches its tool's process
// through such a walk, and no rule reads the command line of any other process.
#include <gtest/gtest.h>

#include <map>
#include <string_view>

#include "detection/support.h"
#include "platform/process_parsing.h"
#include "platform/processes.h"
#include "support/processes.h"
#include "support/wait.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/detectors/tools.h"
#include "tavrolin/detection/terminal.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::detection::detectors {
namespace {

using V = std::vector<std::string>;

// An enumerator over fixed records that honours the walk's filter as the OS
// enumerators do and counts the command lines read on demand afterwards.
class FakeEnumerator final : public platform::ProcessEnumerator {
 public:
  struct Proc {
    std::int64_t pid, ppid;
    std::string name;
    V argv;
    std::optional<std::string> exe;
  };
  explicit FakeEnumerator(std::vector<Proc> procs) : procs_(std::move(procs)) {}

  std::vector<platform::RawProcess> list(const platform::CommandLineFilter& wanted) override {
    std::vector<platform::RawProcess> out;
    for (const auto& p : procs_) {
      platform::RawProcess r;
      r.pid = p.pid;
      r.ppid = p.ppid;
      r.name = p.name;
      if (wanted && !wanted(p.name))
        r.cmdline_deferred = true;
      else
        r.cmdline = p.argv;
      out.push_back(std::move(r));
    }
    return out;
  }
  std::optional<V> cmdline(std::int64_t pid) const override {
    late_reads[pid] += 1;
    return find(pid).argv;
  }
  std::optional<std::string> exe(std::int64_t pid) const override { return find(pid).exe; }
  std::optional<std::string> cwd(std::int64_t) const override { return std::nullopt; }

  mutable std::map<std::int64_t, int> late_reads;

 private:
  const Proc& find(std::int64_t pid) const {
    for (const auto& p : procs_)
      if (p.pid == pid) return p;
    throw std::logic_error("no such process");
  }
  std::vector<Proc> procs_;
};

// The names of processes that are never any tool's: what a desktop session runs.
const char* const kOtherNames[] = {"bash", "systemd", "python3", "sleep", "Xorg", "gnome-shell", "firefox",
                                   "pipewire", "sshd", "MainThread", "cat", "kworker/0:1"};

struct Case {
  std::string tool;  // the detector that must match
  std::string name;  // the OS's name of the process
  V argv;
  bool windows = false;
  std::optional<std::string> exe;
};

// One process for each way every catalogue rule matches: each name of each
// row as the process's own name, each marker under node, and the desktop apps.
std::vector<Case> catalogue_cases() {
  std::vector<Case> cases;
  for (const auto& row : catalogue_table()) {
    for (auto n : row.names) {
      cases.push_back({std::string(row.tool_name), std::string(n), V{"/usr/local/bin/" + std::string(n)}});
      cases.push_back({std::string(row.tool_name), std::string(n) + ".exe",
                       V{"C:\\Tools\\claude-code\\" + std::string(n) + ".exe"}, true,
                       "C:\\Tools\\claude-code\\" + std::string(n) + ".exe"});
    }
    for (auto m : row.markers)
      cases.push_back({std::string(row.tool_name), "node", V{"node", "/usr/lib/node_modules/" + std::string(m) + "/x.js"}});
    // A script path that names the tool, run by each runtime.
    for (auto rt : JS_RUNTIME_NAMES)
      cases.push_back({std::string(row.tool_name), std::string(rt),
                       V{std::string(rt), "/home/u/.npm/bin/" + std::string(row.names.front())}});
  }
  cases.push_back({"Codex Desktop", "codex", V{"/Applications/ChatGPT.app/Contents/Resources/codex", "app-server"}});
  cases.push_back({"Codex Desktop", "codex.exe",
                   V{"C:\\Program Files\\WindowsApps\\OpenAI.Codex_1.0\\app\\codex.exe", "app-server"}, true});
  cases.push_back({"Copilot Desktop", "Copilot", V{"/Applications/Copilot.app/Contents/MacOS/Copilot"}});
  cases.push_back({"Copilot Desktop", "GitHub Copilot Helper",
                   V{"/Applications/GitHub Copilot.app/Contents/Frameworks/GitHub Copilot Helper"}});
  return cases;
}

TEST(CommandLineReads, EveryCatalogueRuleStillMatchesThroughAReducedWalk) {
  for (const auto& c : catalogue_cases()) {
    SCOPED_TRACE(c.tool + " | " + c.name + " | " + c.argv.front());
    std::vector<FakeEnumerator::Proc> procs;
    procs.push_back({100, 1, c.name, c.argv, c.exe});
    Pid pid = 200;
    for (const char* other : kOtherNames) procs.push_back({pid++, 1, other, V{other, "--flag"}, std::nullopt});
    auto fake = std::make_shared<FakeEnumerator>(procs);
    const bool windows = c.windows;
    const Snapshot snap =
        take_snapshot(fake, [windows](std::string_view n) { return command_line_needed(n, windows); });

    ASSERT_FALSE(snap.at(100).cmdline_deferred());
    const auto all = build_all_detectors(test::fake_context(windows));
    std::set<std::string> matched;
    for (const auto& d : all)
      for (const auto& [p, info] : snap)
        if (d->matches(info)) matched.insert(d->tool_name + "@" + std::to_string(p));
    EXPECT_TRUE(matched.count(c.tool + "@100")) << "no match";
    EXPECT_EQ(matched.size(), 1u);
    // No rule read a command line the walk left unread.
    EXPECT_TRUE(fake->late_reads.empty());
  }
}

TEST(CommandLineReads, OnlyTheNamesOfTheRulesAreRead) {
  const struct {
    std::string_view name;
    bool windows;
    bool want;
  } cases[] = {
      {"claude", false, true},        {"Claude.EXE", true, true},     {"Claude", false, false},
      {"node", false, true},          {"node.exe", true, true},       {"bun", false, true},
      {"deno", false, true},          {"hermes-agent", false, true},  {"kilocode", false, true},
      {"codex", false, true},         {"Copilot", false, true},       {"GitHub Copilot", false, true},
      {"bash", false, false},         {"python3", false, false},      {"claude-helper", false, false},
      {"nodejs", false, false},       {"", false, false},             {"explorer.exe", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(command_line_needed(c.name, c.windows), c.want) << c.name << (c.windows ? " (windows)" : "");
}

TEST(CommandLineReads, LinuxShortNamesHoldEveryNameWhole) {
  // /proc/<pid>/stat keeps 15 bytes of a name: a longer catalogue name would
  // be cut there and its process never read.
  for (const auto& row : catalogue_table())
    for (auto n : row.names) EXPECT_LE(n.size(), 15u) << n;
  for (auto n : JS_RUNTIME_NAMES) EXPECT_LE(n.size(), 15u) << n;
}

TEST(CommandLineReads, TheTerminalWalkReadsAnAncestorOnDemand) {
  // The shell above the tool has no readable executable path: the walk falls
  // back to its first argument, read now because the walk left it unread.
  auto fake = std::make_shared<FakeEnumerator>(std::vector<FakeEnumerator::Proc>{
      {10, 1, "iTerm2", V{"/Applications/iTerm.app/Contents/MacOS/iTerm2"}, std::nullopt},
      {20, 10, "zsh", V{"-zsh"}, std::nullopt},
      {30, 20, "claude", V{"claude"}, std::nullopt},
  });
  const Snapshot snap = take_snapshot(fake, [](std::string_view n) { return command_line_needed(n, false); });
  EXPECT_TRUE(snap.at(10).cmdline_deferred());
  EXPECT_EQ(detect_terminal(30, snap, false), "iTerm2");
  EXPECT_EQ(fake->late_reads, (std::map<std::int64_t, int>{{10, 1}, {20, 1}}));
}

TEST(CommandLineReads, ARealWalkDefersOtherNamesAndReadsThemOnDemand) {
  test::ToolBin bin;
  auto tool = test::launch_detached({util::path_to_utf8(bin.make("claude", "claude-code")), "--resume", "x"});
  auto other = test::launch_detached({util::path_to_utf8(bin.make("sleeper-other")), "one", "two"});
  std::shared_ptr<platform::ProcessEnumerator> e = platform::make_process_enumerator();
  const bool windows = test::kWindows;
  const auto filter = [windows](std::string_view n) { return command_line_needed(n, windows); };
  Snapshot snap;
  ASSERT_TRUE(test::wait_until([&] {
    snap = take_snapshot(e, filter);
    return snap.count(tool.pid) && snap.count(other.pid) && snap.at(other.pid).name.starts_with("sleeper");
  }));
  const ProcessInfo& t = snap.at(tool.pid);
  EXPECT_FALSE(t.cmdline_deferred());
  EXPECT_EQ(t.cmdline().back(), "x");
  const ProcessInfo& o = snap.at(other.pid);
  EXPECT_TRUE(o.cmdline_deferred());
  ASSERT_FALSE(o.cmdline().empty());
  EXPECT_EQ(o.cmdline().back(), "two");
  EXPECT_FALSE(o.cmdline_deferred());
}

TEST(KeptDescriptors, TheCapCoversFiveThousandProcessesOnceTheLimitIsRaised) {
  EXPECT_EQ(platform::kept_descriptor_cap(1024), 128u);
  EXPECT_EQ(platform::kept_descriptor_cap(4096), 512u);
  EXPECT_GE(platform::kept_descriptor_cap(65536), 5000u);
  EXPECT_EQ(platform::kept_descriptor_cap(std::nullopt), platform::MAX_KEPT_DESCRIPTORS);
  EXPECT_EQ(platform::kept_descriptor_cap(1u << 30), platform::MAX_KEPT_DESCRIPTORS);
  EXPECT_EQ(platform::kept_descriptor_cap(0), 0u);
}

}  // namespace
}  // namespace tavrolin::detection::detectors
