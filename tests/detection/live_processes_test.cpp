// The enumerator, the detectors and the engine on real processes started by
// the test (through the detaching launcher, so that they are not our children).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "platform/processes.h"
#include "support/processes.h"
#include "support/wait.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/detectors/tools.h"
#include "tavrolin/detection/engine.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin {
namespace {

using test::kWindows;
using V = std::vector<std::string>;

std::string tool_exe(const std::string& base) { return base + test::exe_suffix(); }

// Real snapshots reduced to the processes a test owns, so that tests running
// in parallel (with their own tool processes) do not see each other's.
struct OwnedSnapshots {
  std::shared_ptr<platform::ProcessEnumerator> enumerator = platform::make_process_enumerator();
  std::set<Pid> pids;
  Snapshot operator()() const {
    Snapshot s = take_snapshot(enumerator);
    std::erase_if(s, [&](const auto& kv) { return !pids.count(kv.first); });
    return s;
  }
};

detectors::DetectorList catalogue() {
  Settings s;
  return detectors::engine_detectors(
      detectors::build_all_detectors(detectors::DetectorContext::for_process(s)));
}

std::string canon(const std::filesystem::path& p) {
  return util::path_to_utf8(std::filesystem::weakly_canonical(p));
}

TEST(LiveProcesses, SnapshotSeesNameArgumentsFolderTimeAndParent) {
  test::ToolBin bin;
  test::TempDir work;
  const auto exe = bin.make("claude", "claude-code");
  const double before = double(util::now_micros()) / 1e6;
  auto p = test::launch_detached({util::path_to_utf8(exe), "-p", "a prompt with spaces", "--model", "opus"},
                                 util::path_to_utf8(work.path()));
  const Snapshot snap = take_snapshot();
  ASSERT_TRUE(snap.count(p.pid));
  const ProcessInfo& info = snap.at(p.pid);
  EXPECT_EQ(info.name, tool_exe("claude"));
  EXPECT_EQ(info.cmdline(), (V{util::path_to_utf8(exe), "-p", "a prompt with spaces", "--model", "opus"}));
  ASSERT_TRUE(info.cwd());
  EXPECT_EQ(canon(util::path_from_utf8(*info.cwd())), canon(work.path()));
  ASSERT_TRUE(info.exe());
  EXPECT_FALSE(info.exe()->empty());
  // Creation time: a sane instant around the launch (clock granularity aside).
  EXPECT_GT(info.create_time, before - 5);
  EXPECT_LT(info.create_time, double(util::now_micros()) / 1e6 + 5);
  EXPECT_NE(info.ppid, platform::current_pid());
  // Our own process is in the snapshot too.
  EXPECT_TRUE(snap.count(platform::current_pid()));
}

// The enumerator keeps files open between walks; a process that rewrites its
// arguments in place (as one that sets its title does) is still seen as it is
// now, not as it was.
TEST(LiveProcesses, ArgumentsRewrittenInPlaceAreSeenOnTheNextWalk) {
  if (kWindows) GTEST_SKIP() << "the helper rewrites its arguments on POSIX only";
  test::ToolBin bin;
  const auto exe = bin.make("claude");
  test::TempDir dir;
  const auto go = dir.path() / "rewrite";
  auto p = test::launch_detached({util::path_to_utf8(exe), "--rewrite-when", util::path_to_utf8(go), "abcdef"});
  OwnedSnapshots owned;
  owned.pids = {p.pid};
  Snapshot snap = owned();
  ASSERT_TRUE(snap.count(p.pid));
  EXPECT_EQ(snap.at(p.pid).cmdline().back(), "abcdef");
  std::ofstream(go).put('\n');
  test::wait_until([&] {
    snap = owned();
    return !snap.count(p.pid) || snap.at(p.pid).cmdline().back() != "abcdef";
  });
  ASSERT_TRUE(snap.count(p.pid));
  EXPECT_EQ(snap.at(p.pid).cmdline().back(), "xxxxxx");
}

// A tool that writes its title over its arguments shows the whole line as
// one argument (one text without NULs, or one followed by NUL padding). The
// engine stores it redacted: the prompt reaches neither the session row nor
// the raw event log, nor any byte of the database files.
TEST(LiveProcesses, TitleWrittenOverTheArgumentsIsStoredRedacted) {
  if (kWindows) GTEST_SKIP() << "a process title over the arguments is a Linux matter";
  const std::string title = "claude -p top SENTINEL words";
  for (const std::string mode : {"--title", "--padded-title"}) {
    SCOPED_TRACE(mode);
    test::ToolBin bin;
    test::TempDir data;
    auto p = test::launch_detached({util::path_to_utf8(bin.make("claude")), mode, title});
    OwnedSnapshots owned;
    owned.pids = {p.pid};
    // Wait (generously) until the title is what the system shows.
    Snapshot snap = owned();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           !(snap.count(p.pid) && !snap.at(p.pid).cmdline().empty() && snap.at(p.pid).cmdline()[0].starts_with(title))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      snap = owned();
    }
    ASSERT_TRUE(snap.count(p.pid));
    const auto& argv = snap.at(p.pid).cmdline();
    ASSERT_FALSE(argv.empty());
    ASSERT_TRUE(argv[0].starts_with(title)) << argv[0];
    if (mode == "--title") EXPECT_EQ(argv.size(), 1u);
    else EXPECT_GT(argv.size(), 1u);

    const auto db = data.path() / "tavrolin.db";
    {
      Store store(util::path_to_utf8(db));
      DetectionEngine engine(store, catalogue(), nullptr, owned);
      engine.start();
      auto evs = engine.tick();
      ASSERT_EQ(evs.size(), 1u);
      EXPECT_EQ(evs[0].tool, "Claude Code");
      const std::string want = "claude -p <redacted> <redacted> <redacted>";
      EXPECT_EQ(evs[0].metadata["command"], want);
      EXPECT_EQ(store.get_open_sessions().at(0).get_text("command"), want);
      p.kill();
      EXPECT_EQ(engine.tick().size(), 1u);
      engine.stop();
    }
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(util::path_to_utf8(db) + suffix, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find("SENTINEL"), std::string::npos) << "tavrolin.db" << suffix;
    }
  }
}

TEST(LiveProcesses, EngineRecordsSessionFromCreationToExitAndRestartAdopts) {
  test::ToolBin bin;
  test::TempDir work;
  test::TempDir data;
  auto p = test::launch_detached(
      // On Windows a claude.exe counts only when its path says claude-code.
      {util::path_to_utf8(bin.make("claude", "claude-code")), "-p", "secret prompt", "--model", "opus", "extra"},
      util::path_to_utf8(work.path()));
  Store store(util::path_to_utf8(data.path() / "tavrolin.db"));
  OwnedSnapshots owned;
  owned.pids = {p.pid};
  std::int64_t row_id = 0;
  {
    DetectionEngine engine(store, catalogue(), nullptr, owned);
    engine.start();
    auto evs = engine.tick();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].tool, "Claude Code");
    auto open = store.get_open_sessions();
    ASSERT_EQ(open.size(), 1u);
    row_id = *open[0].get_int("id");
    EXPECT_EQ(open[0].get_int("pid"), p.pid);
    EXPECT_EQ(canon(util::path_from_utf8(*open[0].get_text("repo"))), canon(work.path()));
    EXPECT_EQ(open[0].get_text("command"), tool_exe("claude") + " -p <redacted> --model opus <redacted>");
    EXPECT_EQ(open[0].get_text("terminal"), "unknown");
    const auto started = util::parse_iso(*open[0].get_text("started_at"));
    ASSERT_TRUE(started);
    EXPECT_LT(*started, util::now_micros());
    engine.stop();
  }
  // A new engine (a restart) adopts the row instead of opening another.
  DetectionEngine engine(store, catalogue(), nullptr, owned);
  engine.start();
  EXPECT_TRUE(engine.tick().empty());
  EXPECT_EQ(store.get_open_sessions().size(), 1u);
  p.kill();
  auto evs = engine.tick();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event, EventType::SESSION_ENDED);
  auto row = *store.get_session(row_id);
  EXPECT_FALSE(row.is_null("ended_at"));
  EXPECT_GT(*row.get_real("duration_seconds"), 0.0);
  EXPECT_EQ(row.get_text("enrichment_status"), "pending");
}

// A row whose start does not parse, left open by an earlier run under the pid
// a real tool process now has: the reconcile closes it, and the real session
// gets a row of its own that its real end closes (before, the end found the
// bad row, closing it failed and the real session was never closed).
TEST(LiveProcesses, RowWithUnreadableStartNeverTakesTheEndOfARealSession) {
  test::ToolBin bin;
  test::TempDir data;
  auto p = test::launch_detached({util::path_to_utf8(bin.make("claude", "claude-code"))});
  Store store(util::path_to_utf8(data.path() / "tavrolin.db"));
  auto bad_row = [&] {
    Event e{.tool = "Claude Code", .event = EventType::SESSION_STARTED, .source = "cli",
            .metadata = {{"pid", p.pid}, {"command", "claude"}}, .timestamp = "not a time"};
    return store.open_session(e);
  };
  const auto left_open = bad_row();
  OwnedSnapshots owned;
  owned.pids = {p.pid};
  DetectionEngine engine(store, catalogue(), nullptr, owned);
  engine.start();
  auto row = *store.get_session(left_open);
  EXPECT_EQ(row.get_text("enrichment_status"), "lost");
  EXPECT_FALSE(row.is_null("ended_at"));
  EXPECT_EQ(row.get_real("duration_seconds"), 0.0);

  auto evs = engine.tick();
  ASSERT_EQ(evs.size(), 1u);
  ASSERT_EQ(evs[0].event, EventType::SESSION_STARTED);
  std::int64_t real = 0;
  for (const auto& r : store.get_open_sessions())
    if (r.get_text("started_at") != "not a time") real = *r.get_int("id");
  ASSERT_NE(real, 0);
  // A bad row that appears while the session runs is not taken for it either.
  const auto late = bad_row();
  p.kill();
  ASSERT_NO_THROW(evs = engine.tick());
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event, EventType::SESSION_ENDED);
  row = *store.get_session(real);
  EXPECT_FALSE(row.is_null("ended_at"));
  EXPECT_GT(*row.get_real("duration_seconds"), 0.0);
  EXPECT_EQ(row.get_text("enrichment_status"), "pending");
  EXPECT_TRUE(store.get_session(late)->is_null("ended_at"));
}

TEST(LiveProcesses, MarkerInRuntimeArgumentsParentAndChildAndOwnChild) {
  test::ToolBin bin;
  // A "node" whose script path carries a package marker is a Codex CLI session.
  auto node = test::launch_detached({util::path_to_utf8(bin.make("node")), "/usr/lib/node_modules/@openai/codex/bin/x.js"});
  // A gemini that starts a matching gemini child: one session, the parent.
  const std::string gemini = util::path_to_utf8(bin.make("gemini"));
  auto parent = test::launch_detached({gemini, "--child", gemini});
  // A direct child of ours is never a session.
  auto own = test::launch_child({util::path_to_utf8(bin.make("qwen"))});

  OwnedSnapshots owned;
  owned.pids = {node.pid, parent.pid, own.pid};
  // The child's pid: the process whose parent is `parent`.
  Pid child = 0;
  test::wait_until([&] {
    for (const auto& [pid, info] : take_snapshot(owned.enumerator))
      if (info.ppid == parent.pid && info.name == tool_exe("gemini")) child = pid;
    return child != 0;
  });
  ASSERT_NE(child, 0);
  owned.pids.insert(child);

  auto all = catalogue();
  for (auto& d : all) d->start();
  const Snapshot snap = owned();
  std::vector<std::string> got;
  for (auto& d : all)
    for (auto& ev : d->emit(snap)) got.push_back(ev.tool + ":" + std::to_string(ev.metadata["pid"].get<Pid>()));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{"Codex CLI:" + std::to_string(node.pid), "Gemini CLI:" + std::to_string(parent.pid)}));

  // The parent exits: the child is a session of its own from now on.
  const Pid parent_pid = parent.pid;
  parent.kill();
  got.clear();
  const Snapshot after = owned();
  for (auto& d : all)
    for (auto& ev : d->emit(after))
      got.push_back(std::string(to_string(ev.event)) + ":" + std::to_string(ev.metadata["pid"].get<Pid>()));
  EXPECT_EQ(got, (V{"session_started:" + std::to_string(child), "session_ended:" + std::to_string(parent_pid)}));
  test::TestProcess orphan;
  orphan.pid = child;
  orphan.kill();
}

// Every process name of the catalogue, as a real process, is a session of
// its own tool and of no other.
TEST(LiveProcesses, EveryCatalogueProcessNameIsDetected) {
  test::ToolBin bin;
  OwnedSnapshots owned;
  std::map<Pid, std::string> want;  // pid -> tool
  std::vector<test::TestProcess> procs;
  for (const auto& row : detectors::catalogue_table()) {
    for (auto name : row.names) {
      // On Windows a claude.exe counts only under a path that says claude-code.
      const auto exe = bin.make(std::string(name), name == "claude" ? "claude-code" : "");
      procs.push_back(test::launch_detached({util::path_to_utf8(exe)}));
      owned.pids.insert(procs.back().pid);
      want[procs.back().pid] = std::string(row.tool_name);
    }
  }
  auto all = catalogue();
  for (auto& d : all) d->start();
  const Snapshot snap = owned();
  std::map<Pid, std::string> got;
  for (auto& d : all)
    for (auto& ev : d->emit(snap)) {
      const Pid pid = ev.metadata["pid"].get<Pid>();
      EXPECT_FALSE(got.count(pid)) << ev.tool << " and " << got[pid] << " both claim " << pid;
      got[pid] = ev.tool;
    }
  EXPECT_EQ(got, want);
}

// Claude Code from its own installer: on Windows claude.exe in ~/.local/bin;
// on Linux the ~/.local/bin/claude link to a program named by its version,
// started through the link or by its own path.
TEST(LiveProcesses, ClaudeCodeFromItsNativeInstallerIsRecorded) {
  test::TempDir home;
  const auto bin = home.path() / ".local" / "bin";
  const auto versions = home.path() / ".local" / "share" / "claude" / "versions";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(versions);
  std::vector<test::TestProcess> procs;
  if (kWindows) {
    std::filesystem::copy_file(test::helper_path("sleeper"), bin / "claude.exe");
    procs.push_back(test::launch_detached({util::path_to_utf8(bin / "claude.exe")}));
  } else {
    const auto program = versions / "2.0.30";
    std::filesystem::copy_file(test::helper_path("sleeper"), program);
    std::filesystem::create_symlink(program, bin / "claude");
    procs.push_back(test::launch_detached({util::path_to_utf8(bin / "claude")}));
    procs.push_back(test::launch_detached({util::path_to_utf8(program)}));
  }
  OwnedSnapshots owned;
  for (const auto& p : procs) owned.pids.insert(p.pid);
  auto all = catalogue();
  for (auto& d : all) d->start();
  const Snapshot snap = owned();
  std::map<Pid, std::string> got, want;
  for (const auto& p : procs) want[p.pid] = "Claude Code";
  for (auto& d : all)
    for (auto& ev : d->emit(snap)) got[ev.metadata["pid"].get<Pid>()] = ev.tool;
  EXPECT_EQ(got, want);
}

#ifndef _WIN32
// Bytes that are not UTF-8 in a working folder and an argument reach the
// store as U+FFFD and cannot break the event's JSON.
TEST(LiveProcesses, NonUtf8FolderAndArgumentsAreSanitised) {
  test::ToolBin bin;
  test::TempDir work;
  const std::string bad_dir = util::path_to_utf8(work.path()) + "/proj\xff\xfe";
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(bad_dir)));
  auto p = test::launch_detached({util::path_to_utf8(bin.make("claude")), "--model", "op\xc3us", "\xed\xa0\x80"}, bad_dir);
  test::TempDir data;
  Store store(util::path_to_utf8(data.path() / "t.db"));
  OwnedSnapshots owned;
  owned.pids = {p.pid};
  DetectionEngine engine(store, catalogue(), nullptr, owned);
  engine.start();
  auto evs = engine.tick();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_NO_THROW(evs[0].to_json());
  auto row = store.get_open_sessions().at(0);
  const std::string repo = *row.get_text("repo");
  EXPECT_TRUE(util::is_valid_utf8(repo));
  EXPECT_NE(repo.find("proj\xef\xbf\xbd"), std::string::npos);
  const std::string cmd = *row.get_text("command");
  EXPECT_TRUE(util::is_valid_utf8(cmd));
  EXPECT_EQ(cmd, "claude --model op\xef\xbf\xbdus <redacted>");
  p.kill();
  EXPECT_EQ(engine.tick().size(), 1u);  // detection goes on
}
#else
// A lone surrogate in an argument reaches the snapshot as U+FFFD and cannot
// break the event's JSON.
TEST(LiveProcesses, LoneSurrogateArgumentIsSanitised) {
  test::ToolBin bin;
  const std::wstring exe = test::widen(util::path_to_utf8(bin.make("claude", "claude-code")));
  std::wstring line = L"\"" + exe + L"\" --model op";
  line.push_back(wchar_t(0xD800));
  line += L"us";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &si, &pi));
  CloseHandle(pi.hThread);
  test::TestProcess p;
  p.pid = pi.dwProcessId;
  p.handle = pi.hProcess;
  const Snapshot snap = take_snapshot();
  ASSERT_TRUE(snap.count(p.pid));
  const auto& argv = snap.at(p.pid).cmdline();
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[2], "op\xef\xbf\xbdus");
  // Our own child is no session of the engine's; a detector that is not told
  // so shows that the event is well-formed.
  Settings s;
  auto ctx = detectors::DetectorContext::for_process(s);
  ctx.own_pid = -1;
  auto claude = detectors::find_detector(detectors::build_all_detectors(ctx), "Claude Code");
  claude->start();
  Snapshot only;
  only.emplace(p.pid, snap.at(p.pid));
  auto evs = claude->emit(only);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].metadata["command"], "claude.exe --model op\xef\xbf\xbdus");
  EXPECT_NO_THROW(evs[0].to_json());
}
#endif

}  // namespace
}  // namespace tavrolin
