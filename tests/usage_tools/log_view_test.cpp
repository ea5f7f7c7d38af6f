// Views of the Claude log tree for one ccusage run: the real ccusage answers
// the same over a view as over the whole tree, the view holds what the rule
// says, and no view outlives its run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/hard_link.h"
#include "platform/local_time.h"
#include "support/zone_scope.h"
#include "tavrolin/usage_tools/history_tools.h"
#include "tavrolin/usage_tools/log_view.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"
#include "usage_tools/runner_support.h"

using namespace tavrolin;
using namespace tavrolin::usage_tools;
using test::TempDir;
using test::write_text;
using util::Json;

namespace {

namespace fs = std::filesystem;

constexpr util::Micros kHour = 3'600'000'000;
constexpr util::Micros kDay = 24 * kHour;

// A Claude timestamp ("2026-03-10T12:00:00.000Z").
std::string stamp(util::Micros t) {
  std::string s = util::format_utc_iso(t);
  return s.substr(0, 19) + ".000Z";
}

struct Reply {
  std::string id;  // message id and request id follow from it
  util::Micros at = 0;
  int input = 0;
  int output = 0;
};

// One conversation's log as Claude Code writes it: a user line before each
// reply, compact JSON, one object a line.
std::string claude_log(const std::string& session, const std::vector<Reply>& replies, bool sidechain = false) {
  std::string out, parent = "null";
  int n = 0;
  const std::string side = sidechain ? "true" : "false";
  for (const auto& r : replies) {
    const std::string user_uuid = "\"" + session + "-u" + std::to_string(n) + "\"";
    const std::string reply_uuid = "\"" + session + "-a" + std::to_string(n++) + "\"";
    out += R"({"parentUuid":)" + parent + R"(,"isSidechain":)" + side +
           R"(,"userType":"external","cwd":"/home/me/proj","sessionId":")" + session +
           R"(","version":"2.1.41","gitBranch":"main","type":"user","message":{"role":"user","content":"go on"},"uuid":)" +
           user_uuid + R"(,"timestamp":")" + stamp(r.at - 1'000'000) + "\"}\n";
    out += R"({"parentUuid":)" + user_uuid + R"(,"isSidechain":)" + side +
           R"(,"userType":"external","cwd":"/home/me/proj","sessionId":")" + session +
           R"(","version":"2.1.41","gitBranch":"main","message":{"model":"claude-sonnet-4-5-20250929","id":"msg_)" +
           r.id + R"(","type":"message","role":"assistant","content":[{"type":"text","text":"done"}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":)" +
           std::to_string(r.input) +
           R"(,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":)" +
           std::to_string(r.output) + R"(,"service_tier":"standard"}},"requestId":"req_)" + r.id +
           R"(","type":"assistant","uuid":)" + reply_uuid + R"(,"timestamp":")" + stamp(r.at) + "\"}\n";
    parent = reply_uuid;
  }
  return out;
}

void set_modified(const fs::path& p, util::Micros t) {
  const auto ago = std::chrono::microseconds(util::now_micros() - t);
  fs::last_write_time(p, fs::file_time_type::clock::now() -
                             std::chrono::duration_cast<fs::file_time_type::duration>(ago));
}

// Every file below `root`, '/'-separated; empty when it is not there.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel;
    for (const auto& part : e.path().lexically_relative(root)) rel += (rel.empty() ? "" : "/") + part.string();
    out.insert(rel);
  }
  return out;
}

// The real runner under the temporary home; records the Claude folder each
// run was given and what it held while the run went on.
class ViewRunner : public platform::ChildRunner {
 public:
  // `variable` names the tool's folder, `tool_home` its default under home
  // (read when `whole_tree`), `logs` the folder below it whose files are listed.
  ViewRunner(fs::path home, bool whole_tree, std::string variable = "CLAUDE_CONFIG_DIR",
             std::string tool_home = ".claude", std::string logs = "projects")
      : home_(std::move(home)),
        whole_tree_(whole_tree),
        variable_(std::move(variable)),
        tool_home_(std::move(tool_home)),
        logs_(std::move(logs)) {}
  platform::ChildResult run(const platform::ChildRequest& request) override {
    auto copy = request;
    const std::string h = home_.string();
    copy.env_overrides["HOME"] = h;
    copy.env_overrides["USERPROFILE"] = h;
    copy.env_overrides["XDG_CONFIG_HOME"] = (home_ / ".config").string();
    copy.env_overrides["TZ"] = "UTC";
    copy.env_overrides["NO_COLOR"] = "1";
    if (whole_tree_) copy.env_overrides[variable_] = (home_ / tool_home_).string();
    auto it = copy.env_overrides.find(variable_);
    given = it == copy.env_overrides.end() ? std::string() : it->second;
    held = given.empty() ? std::set<std::string>{} : files_below(fs::path(given) / logs_);
    every_held.push_back(held);
    return platform::run_child(copy);
  }
  std::string given;
  std::set<std::string> held;
  std::vector<std::set<std::string>> every_held;  // of each run, in order

 private:
  fs::path home_;
  bool whole_tree_;
  std::string variable_, tool_home_, logs_;
};

class LogViewRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<TempDir>();
    std::string why;
    const auto found = test::real_ccusage_dir(scratch_->path(), why);
    if (!found) GTEST_SKIP() << why;
    if (platform::get_env("CLAUDE_CONFIG_DIR")) GTEST_SKIP() << "CLAUDE_CONFIG_DIR is set for the tests";
    if (platform::get_env("CODEX_HOME")) GTEST_SKIP() << "CODEX_HOME is set for the tests";
    if (auto xdg = platform::get_env("XDG_CONFIG_HOME"); xdg && fs::exists(fs::path(*xdg) / "claude" / "projects"))
      GTEST_SKIP() << "XDG_CONFIG_HOME holds Claude projects";
    settings_.is_windows = platform::is_windows();
    settings_.vendor_root = records::find_vendor_root({found->string()}, settings_.is_windows);
    ASSERT_TRUE(settings_.vendor_root.has_value());
    settings_.node_bin = (*found / records::node_exe_name(settings_.is_windows)).string();
    settings_.npx_bin = (scratch_->path() / "npx-must-not-run").string();
    settings_.enrichment_subprocess_timeout_seconds = 120;
    home = scratch_->path() / "home";
    projects = home / ".claude" / "projects";
    fs::create_directories(projects);
    settings_.home = home.string();
    settings_.claude_projects_dir = projects.string();
    settings_.codex_sessions_dir = (home / ".codex" / "sessions").string();
    settings_.db_path = (home / ".tavrolin" / "tavrolin.db").string();
    views = home / ".tavrolin" / "log-views";
  }

  void write_log(const std::string& relative, const std::string& text, util::Micros modified) {
    write_text(projects / relative, text);
    set_modified(projects / relative, modified);
  }

  // The answer through the view, checked against the whole tree's.
  records::UsageEntries same_answer(const std::string& since, const std::string& until, ViewRunner& viewed,
                           const std::string& slug = "claude") {
    ViewRunner whole = slug == "codex" ? ViewRunner(home, true, "CODEX_HOME", ".codex", "sessions")
                                       : ViewRunner(home, true);
    const records::UsageEntries over_view = fetch_ccusage_sessions(settings_, viewed, slug, since, until, {});
    const records::UsageEntries over_tree = fetch_ccusage_sessions(settings_, whole, slug, since, until, {});
    EXPECT_EQ(over_view, over_tree) << since << " to " << until;
    EXPECT_TRUE(view_folders().empty()) << "a view outlived its run";
    return over_view;
  }

  std::vector<std::string> view_folders() const {
    std::vector<std::string> out;
    for (const auto& name : util::list_dir(views))
      if (name.rfind("view-", 0) == 0) out.push_back(name);
    return out;
  }

  records::Settings settings_;
  fs::path home, projects, views;

 private:
  std::unique_ptr<TempDir> scratch_;
};

std::set<std::string> ids_of(const records::UsageEntries& entries) {
  std::set<std::string> out;
  for (const auto& e : entries)
    if (e.id) out.insert(*e.id);
  return out;
}

TEST_F(LogViewRuns, AnswersOverTheViewAreTheWholeTreesAndTheViewHoldsWhatCanAnswer) {
  TAVROLIN_IN_ZONE("UTC");
  const std::string today = platform::local_today();
  const util::Micros midnight = *platform::local_day_start(today);
  const util::Micros now = util::now_micros();
  // Replies today fall before now (and never before midnight).
  const util::Micros t0 = std::max(midnight + 1'000'000 * 60, now - 10 * 60'000'000);
  const std::string yesterday = *util::add_days(today, -1), tomorrow = *util::add_days(today, 1);

  // Idle for ten days.
  write_log("-home-me-proj/old.jsonl", claude_log("old", {{"o1", midnight - 10 * kDay, 100, 10}}),
            midnight - 10 * kDay);
  // Last written a minute before today began.
  write_log("-home-me-proj/edge.jsonl", claude_log("edge", {{"e1", midnight - 60'000'000, 200, 20}}),
            midnight - 60'000'000 + 1'000'000);
  // Started five days ago with an old subagent, resumed today.
  write_log("-home-me-proj/resumed/subagents/agent-a1.jsonl",
            claude_log("resumed", {{"ra", midnight - 5 * kDay + kHour, 40, 4}}, true), midnight - 5 * kDay + kHour);
  write_log("-home-me-proj/resumed.jsonl",
            claude_log("resumed", {{"r1", midnight - 5 * kDay, 300, 30}, {"r2", t0, 7, 3}}), t0);
  // An old main log whose subagent wrote today.
  write_log("-home-me-proj/sub.jsonl", claude_log("sub", {{"s1", midnight - 3 * kDay, 50, 5}}), midnight - 3 * kDay);
  write_log("-home-me-proj/sub/subagents/agent-b2.jsonl", claude_log("sub", {{"sb", t0, 60, 6}}, true), t0);
  // A fork made today of a conversation last written a week ago: it copies the
  // parent's replies, which the tool counts once.
  const std::vector<Reply> parent = {{"p1", midnight - 7 * kDay, 1000, 100}, {"p2", midnight - 7 * kDay + kHour, 2000, 200}};
  write_log("-home-me-proj/parent.jsonl", claude_log("parent", parent), midnight - 7 * kDay + kHour);
  std::vector<Reply> fork = parent;
  fork.push_back({"f1", t0, 9, 1});
  write_log("-other-proj/fork.jsonl", claude_log("fork", fork), t0);
  // An older fork of the parent's: it shares with the parent, so joins too.
  write_log("-home-me-proj/twin.jsonl", claude_log("twin", {parent[0], {"w1", midnight - 6 * kDay, 5, 5}}),
            midnight - 6 * kDay);

  ViewRunner viewed(home, false);
  const records::UsageEntries todays = same_answer(today, tomorrow, viewed);
  EXPECT_FALSE(viewed.given.empty()) << "no view was used";
  EXPECT_NE(viewed.given, (home / ".claude").string());
  EXPECT_EQ(viewed.held, (std::set<std::string>{
                             "-home-me-proj/parent.jsonl",
                             "-home-me-proj/resumed.jsonl",
                             "-home-me-proj/resumed/subagents/agent-a1.jsonl",
                             "-home-me-proj/sub.jsonl",
                             "-home-me-proj/sub/subagents/agent-b2.jsonl",
                             "-home-me-proj/twin.jsonl",
                             "-other-proj/fork.jsonl",
                         }));
  EXPECT_TRUE(ids_of(todays).count("resumed"));
  EXPECT_TRUE(ids_of(todays).count("sub"));
  EXPECT_TRUE(ids_of(todays).count("fork"));
  EXPECT_FALSE(ids_of(todays).count("edge"));

  // Yesterday: the file written just before today belongs to it.
  const records::UsageEntries yesterdays = same_answer(yesterday, today, viewed);
  EXPECT_TRUE(viewed.held.count("-home-me-proj/edge.jsonl"));
  EXPECT_FALSE(viewed.held.count("-home-me-proj/old.jsonl"));
  EXPECT_TRUE(ids_of(yesterdays).count("edge"));

  // A week back reaches the parent's own days and everything after them.
  const std::string week_ago = *util::add_days(today, -7);
  const records::UsageEntries week = same_answer(week_ago, tomorrow, viewed);
  EXPECT_TRUE(ids_of(week).count("parent"));
  EXPECT_FALSE(viewed.held.count("-home-me-proj/old.jsonl"));

  // A reply the fork wrote today only changes today's view, not the answer's identity.
  write_log("-other-proj/fork.jsonl", claude_log("fork", {fork[0], fork[1], fork[2], {"f2", t0 + 1'000'000, 4, 4}}),
            t0 + 1'000'000);
  same_answer(today, tomorrow, viewed);
  EXPECT_TRUE(viewed.held.count("-home-me-proj/parent.jsonl"));
}

// The views are told by the logs' records, not by when the files were last
// written: a tree whose files were all freshly modified (a restored backup,
// a copied home) gives the views and answers of the tree as the tool wrote
// it, and touching a log without a new line reads nothing again.
TEST_F(LogViewRuns, AFreshlyModifiedTreeGivesTheViewsOfTheTreeAsWritten) {
  TAVROLIN_IN_ZONE("UTC");
  const std::string today = platform::local_today();
  const util::Micros midnight = *platform::local_day_start(today);
  const util::Micros t0 = std::max(midnight + 60'000'000, util::now_micros() - 10 * 60'000'000);
  const std::string yesterday = *util::add_days(today, -1), tomorrow = *util::add_days(today, 1);
  // Each log last written at its last line's time.
  write_log("-p/old.jsonl", claude_log("old", {{"o1", midnight - 10 * kDay, 100, 10}}), midnight - 10 * kDay);
  write_log("-p/yday.jsonl", claude_log("yday", {{"y1", midnight - 3 * kHour, 200, 20}}), midnight - 3 * kHour);
  write_log("-p/resumed.jsonl", claude_log("resumed", {{"r1", midnight - 5 * kDay, 300, 30}, {"r2", t0, 7, 3}}), t0);
  write_log("-p/old/tool-results/t1.txt", "a tool's result", midnight - 10 * kDay);
  const std::vector<Reply> parent = {{"p1", midnight - 7 * kDay, 1000, 100}};
  write_log("-p/parent.jsonl", claude_log("parent", parent), midnight - 7 * kDay);
  write_log("-q/fork.jsonl", claude_log("fork", {parent[0], {"f1", t0, 9, 1}}), t0);

  const std::vector<std::pair<std::string, std::string>> windows = {
      {today, tomorrow}, {yesterday, today}, {*util::add_days(today, -7), today}};
  ViewRunner viewed(home, false);
  std::vector<std::pair<std::set<std::string>, records::UsageEntries>> as_written;
  for (const auto& [since, until] : windows) {
    records::UsageEntries answer = same_answer(since, until, viewed);
    as_written.emplace_back(viewed.held, std::move(answer));
  }
  EXPECT_EQ(as_written[0].first,
            (std::set<std::string>{"-p/parent.jsonl", "-p/resumed.jsonl", "-q/fork.jsonl"}));
  EXPECT_EQ(ids_of(as_written[1].second), std::set<std::string>{"yday"});

  const std::uint64_t scans = log_view_scans();
  for (const auto& e : fs::recursive_directory_iterator(projects))
    if (e.is_regular_file()) set_modified(e.path(), util::now_micros() - 30'000'000);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(windows[i].first);
    const records::UsageEntries answer = same_answer(windows[i].first, windows[i].second, viewed);
    EXPECT_EQ(viewed.held, as_written[i].first);
    EXPECT_EQ(answer, as_written[i].second);
  }
  EXPECT_EQ(log_view_scans(), scans) << "a touched log was read again";
  // A new line is read, and moves its conversation into today's view.
  write_log("-p/yday.jsonl", claude_log("yday", {{"y1", midnight - 3 * kHour, 200, 20}, {"y2", t0, 5, 5}}), t0);
  same_answer(today, tomorrow, viewed);
  EXPECT_TRUE(viewed.held.count("-p/yday.jsonl"));
  EXPECT_EQ(log_view_scans(), scans + 1);
}

// The whole history asked in batches (the first read of the history) gives
// the entries of one run over the whole tree: conversations that share a
// reply go in one batch, each run holds its batch alone.
TEST_F(LogViewRuns, TheHistoryInBatchesGivesTheWholeTreesEntries) {
  TAVROLIN_IN_ZONE("UTC");
  const std::string today = platform::local_today(), tomorrow = *util::add_days(today, 1);
  const util::Micros midnight = *platform::local_day_start(today);
  const util::Micros t0 = std::max(midnight + 60'000'000, util::now_micros() - 10 * 60'000'000);
  write_log("-p/old.jsonl", claude_log("old", {{"o1", midnight - 20 * kDay, 100, 10}}), midnight - 20 * kDay);
  write_log("-p/old/subagents/agent-a.jsonl", claude_log("old", {{"oa", midnight - 20 * kDay, 40, 4}}, true),
            midnight - 20 * kDay);
  write_log("-p/week.jsonl", claude_log("week", {{"w1", midnight - 7 * kDay, 200, 20}}), midnight - 7 * kDay);
  // A parent, its fork and the fork's fork: three conversations that share replies.
  const std::vector<Reply> parent = {{"p1", midnight - 9 * kDay, 1000, 100}, {"p2", midnight - 9 * kDay + kHour, 50, 5}};
  write_log("-p/parent.jsonl", claude_log("parent", parent), midnight - 9 * kDay + kHour);
  write_log("-q/fork.jsonl", claude_log("fork", {parent[1], {"f1", midnight - 2 * kDay, 9, 1}}), midnight - 2 * kDay);
  write_log("-q/fork2.jsonl", claude_log("fork2", {{"f1", midnight - 2 * kDay, 9, 1}, {"g1", t0, 3, 3}}), t0);
  write_log("-p/today.jsonl", claude_log("today", {{"t1", t0, 7, 7}}), t0);
  const records::EnvLookup env = [this](const std::string& name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return (home / ".config").string();
    return std::nullopt;
  };
  auto by_id = [](records::UsageEntries entries) {
    std::sort(entries.begin(), entries.end(), [](const records::UsageEntry& a, const records::UsageEntry& b) { return a.id < b.id; });
    return entries;
  };
  ViewRunner whole(home, true);
  const records::UsageEntries over_tree = by_id(fetch_ccusage_sessions(settings_, whole, "claude", "2000-01-01", tomorrow, {}));
  ASSERT_EQ(over_tree.size(), 6u);
  for (const std::uint64_t batch_bytes : {std::uint64_t{1}, std::uint64_t{1} << 30}) {
    SCOPED_TRACE(batch_bytes);
    ViewRunner viewed(home, false);
    HistoryTools tools(settings_, viewed, env, batch_bytes);
    EXPECT_EQ(by_id(tools.fetch_ccusage_sessions("claude", "2000-01-01", tomorrow)), over_tree);
    EXPECT_TRUE(view_folders().empty()) << "a view outlived its run";
    if (batch_bytes == 1) {
      // A batch each: old (with its subagent), week, today, and the three that share replies.
      ASSERT_EQ(viewed.every_held.size(), 4u);
      EXPECT_TRUE(std::count(viewed.every_held.begin(), viewed.every_held.end(),
                             std::set<std::string>{"-p/parent.jsonl", "-q/fork.jsonl", "-q/fork2.jsonl"}));
      EXPECT_TRUE(std::count(viewed.every_held.begin(), viewed.every_held.end(),
                             std::set<std::string>{"-p/old.jsonl", "-p/old/subagents/agent-a.jsonl"}));
    } else {
      ASSERT_EQ(viewed.every_held.size(), 1u);
      EXPECT_EQ(viewed.every_held[0].size(), 7u);
    }
  }
}

// Where no view can be made the tool reads the whole tree, with the same answer.
TEST_F(LogViewRuns, WholeTreeWhereNoViewCanBeMade) {
  TAVROLIN_IN_ZONE("UTC");
  const std::string today = platform::local_today(), tomorrow = *util::add_days(today, 1);
  const util::Micros now = util::now_micros();
  write_log("-home-me-proj/c1.jsonl", claude_log("c1", {{"c1", now - 60'000'000, 10, 1}}), now);
  ViewRunner viewed(home, false);

  // The views' folder cannot be made: a file stands in its place.
  write_text(views, "not a folder");
  same_answer(today, tomorrow, viewed);
  EXPECT_EQ(viewed.given, "");
  fs::remove(views);

  // The tool's own setting names its folder: it reads that.
  {
    records::Settings other = settings_;
    other.claude_projects_dir = (home / "elsewhere" / "projects").string();
    fs::create_directories(other.claude_projects_dir);
    ViewRunner r(home, false);
    fetch_ccusage_sessions(other, r, "claude", today, tomorrow, {});
    EXPECT_EQ(r.given, "") << "a folder the tool does not read by itself";
  }
  // A second Claude folder the tool reads besides ours.
  fs::create_directories(home / ".config" / "claude" / "projects");
  same_answer(today, tomorrow, viewed);
  EXPECT_EQ(viewed.given, "");
  util::remove_tree(home / ".config");

  same_answer(today, tomorrow, viewed);
  EXPECT_FALSE(viewed.given.empty());
}

// A Codex rollout as Codex writes it: its session_meta, the turn's context,
// and a running total after each turn.
std::string codex_log(const std::string& id, const std::vector<util::Micros>& turns, const std::string& meta_extra = "") {
  std::string out = R"({"timestamp":")" + stamp(turns.front() - 1'000'000) +
                    R"(","type":"session_meta","payload":{"id":")" + id + R"(","timestamp":")" +
                    stamp(turns.front() - 1'000'000) + R"(","cwd":"/home/me/proj","originator":"codex_cli_rs","cli_version":"0.50.0")" +
                    meta_extra + "}}\n";
  int total = 0;
  for (util::Micros t : turns) {
    total += 1100;
    out += R"({"timestamp":")" + stamp(t) + R"(","type":"turn_context","payload":{"cwd":"/home/me/proj","model":"gpt-5"}})" "\n";
    out += R"({"timestamp":")" + stamp(t + 1'000'000) +
           R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           std::to_string(total - total / 11) + R"(,"cached_input_tokens":)" + std::to_string(total / 2) +
           R"(,"output_tokens":)" + std::to_string(total / 11) + R"(,"reasoning_output_tokens":0,"total_tokens":)" +
           std::to_string(total) +
           R"(},"last_token_usage":{"input_tokens":1000,"cached_input_tokens":550,"output_tokens":100,"reasoning_output_tokens":0,"total_tokens":1100},"model_context_window":272000}}})" "\n";
  }
  return out;
}

// The folder of a Codex rollout begun at `t`: sessions/YYYY/MM/DD.
std::string codex_folder(util::Micros t) {
  const std::string s = stamp(t);
  return "sessions/" + s.substr(0, 4) + "/" + s.substr(5, 2) + "/" + s.substr(8, 2) + "/";
}

TEST_F(LogViewRuns, CodexAnswersOverTheViewAreTheWholeTrees) {
  TAVROLIN_IN_ZONE("UTC");
  const std::string today = platform::local_today();
  const util::Micros midnight = *platform::local_day_start(today);
  const util::Micros t0 = std::max(midnight + 60'000'000, util::now_micros() - 10 * 60'000'000);
  const std::string yesterday = *util::add_days(today, -1), tomorrow = *util::add_days(today, 1);
  const fs::path codex = home / ".codex";
  auto put = [&](const std::string& name, util::Micros begun, const std::string& text, util::Micros modified) {
    const fs::path p = codex / (codex_folder(begun) + name);
    write_text(p, text);
    set_modified(p, modified);
  };
  put("rollout-old-aaaa.jsonl", midnight - 10 * kDay, codex_log("aaaa", {midnight - 10 * kDay}), midnight - 10 * kDay);
  put("rollout-edge-bbbb.jsonl", midnight - 2 * kHour,
      codex_log("bbbb", {midnight - 2 * kHour, midnight - 60'000'000}), midnight - 60'000'000 + 2'000'000);
  // Begun five days ago, resumed today: the same rollout goes on.
  put("rollout-resumed-cccc.jsonl", midnight - 5 * kDay, codex_log("cccc", {midnight - 5 * kDay, t0}), t0 + 2'000'000);
  put("rollout-new-dddd.jsonl", t0, codex_log("dddd", {t0}), t0 + 2'000'000);

  ViewRunner viewed(home, false, "CODEX_HOME", ".codex", "sessions");
  const records::UsageEntries todays = same_answer(today, tomorrow, viewed, "codex");
  EXPECT_FALSE(viewed.given.empty()) << "no view was used";
  EXPECT_EQ(viewed.held, (std::set<std::string>{codex_folder(midnight - 5 * kDay).substr(9) + "rollout-resumed-cccc.jsonl",
                                                codex_folder(t0).substr(9) + "rollout-new-dddd.jsonl"}));
  EXPECT_EQ(todays.size(), 2u);
  const records::UsageEntries yesterdays = same_answer(yesterday, today, viewed, "codex");
  EXPECT_EQ(yesterdays.size(), 1u);
  EXPECT_TRUE(viewed.held.count(codex_folder(midnight - 2 * kHour).substr(9) + "rollout-edge-bbbb.jsonl"));
  same_answer(*util::add_days(today, -10), tomorrow, viewed, "codex");

  // A fork names the rollout it came from: the whole tree is read.
  put("rollout-fork-eeee.jsonl", t0, codex_log("eeee", {t0}, R"(,"forked_from_id":"cccc")"), t0 + 2'000'000);
  same_answer(today, tomorrow, viewed, "codex");
  EXPECT_EQ(viewed.given, "");
}

TEST(LogView, LinksTheFilesAndGoesWithEverythingInIt) {
  TempDir dir;
  write_text(dir.path() / "tree" / "p" / "a.jsonl", "a\n");
  write_text(dir.path() / "tree" / "p" / "a" / "subagents" / "x.jsonl", "x\n");
  const std::string views = dir.str("views");
  std::string root;
  {
    auto view = LogView::make(views, dir.str("tree"), "projects", {"p/a.jsonl", "p/a/subagents/x.jsonl"});
    ASSERT_TRUE(view.has_value());
    root = view->root();
    EXPECT_EQ(files_below(fs::path(root) / "projects"), (std::set<std::string>{"p/a.jsonl", "p/a/subagents/x.jsonl"}));
    EXPECT_EQ(test::read_text(fs::path(root) / "projects" / "p" / "a.jsonl"), "a\n");
    // A link, not a copy: what the tool writes on reads through it.
    write_text(dir.path() / "tree" / "p" / "a.jsonl", "a\nb\n");
    EXPECT_EQ(test::read_text(fs::path(root) / "projects" / "p" / "a.jsonl"), "a\nb\n");
    LogView moved = std::move(*view);
    EXPECT_EQ(moved.root(), root);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(dir.path() / "tree" / "p" / "a.jsonl")) << "the logs stay";

  // A link that cannot be made: no view, and nothing of it left.
  EXPECT_FALSE(LogView::make(views, dir.str("tree"), "projects", {"p/a.jsonl", "p/missing.jsonl"}).has_value());
  EXPECT_TRUE(util::list_dir(views).empty());
  EXPECT_FALSE(platform::create_hard_link(dir.str("tree/p/missing.jsonl"), dir.str("tree/p/m2.jsonl")));
  EXPECT_FALSE(platform::create_hard_link(dir.str("tree/p/a.jsonl"), dir.str("tree/p/a/subagents/x.jsonl")))
      << "an existing name is not replaced";
}

// Making a view sweeps what an earlier process left, never a view in use.
TEST(LogView, MakingAViewSweepsLeftViewsButNotLiveOnes) {
  TempDir dir;
  write_text(dir.path() / "tree" / "p" / "a.jsonl", "a\n");
  write_text(dir.path() / "views" / "view-left" / "projects" / "p" / "a.jsonl", "left\n");
  write_text(dir.path() / "views" / "notes.txt", "kept\n");
  auto first = LogView::make(dir.str("views"), dir.str("tree"), "projects", {"p/a.jsonl"});
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "views" / "view-left"));
  auto second = LogView::make(dir.str("views"), dir.str("tree"), "projects", {"p/a.jsonl"});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(fs::exists(fs::path(first->root()) / "projects" / "p" / "a.jsonl")) << "a live view was swept";
  EXPECT_NE(first->root(), second->root());
  first.reset();
  second.reset();
  EXPECT_EQ(util::list_dir(dir.path() / "views"), std::vector<std::string>{"notes.txt"});
}

TEST(LogView, SweepRemovesLeftViewsOnly) {
  TempDir dir;
  write_text(dir.path() / "views" / "view-123" / "projects" / "p" / "a.jsonl", "a\n");
  write_text(dir.path() / "views" / "view-9" / "projects" / "b.jsonl", "b\n");
  write_text(dir.path() / "views" / "notes.txt", "kept\n");
  sweep_log_views(dir.str("views"));
  EXPECT_EQ(util::list_dir(dir.path() / "views"), std::vector<std::string>{"notes.txt"});
}

// Which files answer from when, on the tree alone (no tool run).
TEST(LogView, FilesOfConversationsWrittenSinceAndOfThoseSharingAReply) {
  TempDir dir;
  const fs::path root = dir.path() / "projects";
  const util::Micros now = util::now_micros();
  const util::Micros since = now - kDay;
  auto put = [&](const std::string& rel, const std::string& text, util::Micros modified) {
    write_text(root / rel, text);
    set_modified(root / rel, modified);
  };
  put("p/new.jsonl", claude_log("new", {{"n1", now, 1, 1}}), now);
  put("p/old.jsonl", claude_log("old", {{"o1", now - 9 * kDay, 1, 1}}), now - 9 * kDay);
  put("p/new/tool-results/t1.txt", "result", now - 9 * kDay);
  // Shares a reply with new, written with spaces as another writer might.
  put("q/copy.jsonl", R"({"type":"assistant","message": {"id" : "msg_n1","usage":{"input_tokens":1}},"requestId": "req_n1"})" "\n",
      now - 9 * kDay);
  // Shares with copy only: joins in the second round.
  put("q/chain.jsonl", R"({"type":"assistant","message":{"id":"msg_other","usage":{}},"requestId":"req_n1"})" "\n"
      R"({"type":"assistant","message":{"id":"msg_c2","usage":{}},"requestId":"req_c2"})" "\n", now - 9 * kDay);
  put("q/chain2.jsonl", R"({"type":"assistant","message":{"id":"msg_c2","usage":{}},"requestId":"req_x"})" "\n",
      now - 9 * kDay);
  // The same id on a line without usage is not a counted reply.
  put("q/mention.jsonl", R"({"type":"user","message":{"id":"msg_n1"}})" "\n", now - 9 * kDay);
  auto files = claude_view_files(root.string(), since);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, (std::vector<std::string>{"p/new.jsonl", "p/new/tool-results/t1.txt", "q/chain.jsonl",
                                              "q/chain2.jsonl", "q/copy.jsonl"}));
  // Unchanged logs come from the index; a changed one is read again.
  put("q/mention.jsonl", R"({"type":"assistant","message":{"id":"msg_n1","usage":{}}})" "\n", now - 9 * kDay + 1);
  files = claude_view_files(root.string(), since);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(std::count(files->begin(), files->end(), "q/mention.jsonl"), 1);
  EXPECT_EQ(std::count(files->begin(), files->end(), "p/old.jsonl"), 0);
  // A tree that cannot be walked cannot be told.
  EXPECT_FALSE(claude_view_files((dir.path() / "missing").string(), since).has_value());
}

// Of a past window's view, a conversation begun after its end answers
// nothing, unless it shares a reply with one of the view or a timestamp of
// it cannot be placed (or it has none).
TEST(LogView, ConversationsBegunAfterTheWindowAnswerNothingOfIt) {
  TempDir dir;
  const fs::path root = dir.path() / "projects";
  const util::Micros now = util::now_micros();
  const util::Micros since = now - 3 * kDay, until = now - kDay;
  auto put = [&](const std::string& rel, const std::string& text) {
    write_text(root / rel, text);
    set_modified(root / rel, now);
  };
  put("p/day.jsonl", claude_log("day", {{"d1", since + kDay, 1, 1}}));
  put("p/later.jsonl", claude_log("later", {{"l1", now, 1, 1}}));
  put("p/later/subagents/agent-1.jsonl", claude_log("later", {{"l2", now, 1, 1}}, true));
  put("p/fork.jsonl", claude_log("fork", {{"d1", now, 1, 1}, {"f1", now, 1, 1}}));
  put("p/resumed.jsonl", claude_log("resumed", {{"r1", since + kDay, 1, 1}, {"r2", now, 1, 1}}));
  put("p/odd.jsonl", R"({"type":"assistant","timestamp":"yesterday","message":{"id":"msg_o1","usage":{}}})" "\n");
  put("p/undated.jsonl", R"({"type":"assistant","message":{"id":"msg_u1","usage":{}}})" "\n");
  auto files = claude_window_files(root.string(), since, until);
  ASSERT_TRUE(files.has_value());
  std::set<std::string> answering, viewed;
  for (const auto& f : *files) {
    if (f.answers) answering.insert(f.relative);
    if (f.in_view) viewed.insert(f.relative);
  }
  EXPECT_EQ(answering, (std::set<std::string>{"p/day.jsonl", "p/fork.jsonl", "p/resumed.jsonl", "p/odd.jsonl",
                                              "p/undated.jsonl"}));
  EXPECT_EQ(viewed.size(), 7u);  // the view itself holds them all
  // Without the window's end every file of the view answers.
  files = claude_window_files(root.string(), since);
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(std::all_of(files->begin(), files->end(), [](const WindowFile& f) { return f.answers == f.in_view; }));
}

#ifdef __linux__
// This process's peak resident memory in kB since it was last reset.
long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A log of one endless line (sparse: no disk): the scan for shared replies
// gives up at the readers' line bound, never holding the line.
TEST(LogView, ALineBeyondTheBoundIsNeverHeldWhole) {
  TempDir dir;
  const fs::path root = dir.path() / "projects";
  const util::Micros now = util::now_micros();
  write_text(root / "p/long.jsonl", claude_log("long", {{"l1", now, 1, 1}}));
  fs::resize_file(root / "p/long.jsonl", std::uintmax_t{512} << 20);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = peak_resident_kb();
  ASSERT_GT(before, 0);
  EXPECT_FALSE(claude_view_files(root.string(), now - kDay).has_value());  // the sharing cannot be told
  // The bound's 32 MiB, grown by doubling (an address sanitizer keeps what
  // was freed for a while, and its shadow): far from the line's 512.
  EXPECT_LT(peak_resident_kb() - before, 200 * 1024);
}
#endif

}  // namespace
