// The built agent as a person runs it, watched from outside only: the port
// answers, one engine writes rows, and each instance ends cleanly when asked
// the way the system asks (a window message on Windows, SIGTERM elsewhere).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>

#include "agent_process.h"
#include "app_test_support.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/single_instance.h"
#include "platform/socket.h"
#include "platform/tray.h"
#include "support/wait.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"
#include "support/http_get.h"

#include <sqlite3.h>

#ifdef __linux__
#include <sys/resource.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

namespace tavrolin {

using records::Row;
using records::Store;

namespace {

using test::AgentProcess;
using test::wait_until;
using test::agent_path;
using test::free_port;

bool answers(std::uint16_t port) { return test::http_get(port, "/").status == 200; }

// The rows of our stand-in: other tests running beside this one may start
// tool processes of their own, which the agent records too.
std::vector<Row> claude_rows(const std::string& db, long pid) {
  try {
    Store store(db, records::StoreOpen::Existing);  // a look never makes a database
    std::vector<Row> rows = store.get_sessions_for_date(platform::local_today());
    std::erase_if(rows, [pid](const Row& r) {
      auto tool = r.get_text("tool");
      return !tool || *tool != "Claude Code" || r.get_int("pid") != std::int64_t{pid};
    });
    return rows;
  } catch (...) {
    return {};
  }
}

TEST(AgentProcess, IsAWindowsGuiProgramWithoutConsole) {
  if (!platform::is_windows()) GTEST_SKIP() << "the subsystem is a Windows notion";
  std::ifstream f(agent_path(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x400u);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  const std::size_t pe = u32(0x3C);
  ASSERT_EQ(bytes.substr(pe, 4), std::string("PE\0\0", 4));
  const std::size_t optional_header = pe + 24;
  const unsigned subsystem = std::uint8_t(bytes[optional_header + 68]) | std::uint8_t(bytes[optional_header + 69]) << 8;
  EXPECT_EQ(subsystem, 2u);  // IMAGE_SUBSYSTEM_WINDOWS_GUI
}

TEST(AgentProcess, TwoInstancesOneEngineBothEndCleanlyWhenAsked) {
  test::RealAgentTurn turn;
  test::TempHome home;
  const std::uint16_t port = free_port();
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  const std::map<std::string, std::string> env = {
      {"HOME", home.str()},
      {"USERPROFILE", home.str()},
      {"TAVROLIN_DB_PATH", db},
      {"TAVROLIN_DASHBOARD_PORT", std::to_string(port)},
      {"TAVROLIN_POLL_INTERVAL", "0.5"},
      {"TAVROLIN_NPX_BIN", util::path_to_utf8(home.path() / "no-npx")},
      // Every closed row is enriched, however short.
      {"TAVROLIN_MIN_ENRICH_DURATION", "0"},
  };

  // A stand-in for a Claude Code process, for the engine to find (on Windows
  // a claude.exe counts when its path names claude-code).
  const std::string ext = platform::is_windows() ? ".exe" : "";
  std::filesystem::create_directories(home.path() / "claude-code");
  const auto tool = home.path() / "claude-code" / ("claude" + ext);
  std::filesystem::copy_file(std::string(TAVROLIN_TEST_HELPER_DIR) + "/fake_tool" + ext, tool);
  AgentProcess claude(util::path_to_utf8(tool), {"--sleep", "900"}, env);
  ASSERT_TRUE(claude.started());

  AgentProcess first(agent_path(), {}, env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_until([&] { return answers(port); }, std::chrono::seconds(120)));
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, claude.pid()).empty(); }, std::chrono::seconds(120)));

  AgentProcess second(agent_path(), {}, env);
  ASSERT_TRUE(second.started());
  // Give the second time to come up, find the port taken and take no engine.
  ASSERT_TRUE(wait_until([&] { return test::handles_quit_signal(second.pid()); }));
  EXPECT_FALSE(second.wait(4).has_value());
  // A tool process that starts while both run is one row: only one engine writes.
  AgentProcess claude_too(util::path_to_utf8(tool), {"--sleep", "900"}, env);
  ASSERT_TRUE(claude_too.started());
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, claude_too.pid()).empty(); }, std::chrono::seconds(60)));
  EXPECT_FALSE(second.wait(3).has_value());  // a few more ticks of a second engine, were there one
  EXPECT_EQ(claude_rows(db, claude_too.pid()).size(), 1u);
  ASSERT_TRUE(wait_until([&] { return platform::request_agent_quit(second.pid()); }));
  EXPECT_EQ(second.wait(60), 0);
  claude_too.kill();

  // One row for the one tool process: only the first engine wrote it.
  EXPECT_EQ(claude_rows(db, claude.pid()).size(), 1u);
  EXPECT_TRUE(answers(port));

  // The tool ends; the engine closes its row.
  claude.kill();
  ASSERT_TRUE(wait_until([&] {
    const auto rows = claude_rows(db, claude.pid());
    return !rows.empty() && rows.front().get_text("ended_at").has_value();
  }, std::chrono::seconds(60)));

  // Quit at once: the enrichment of the row just closed is queued or running.
  // Quit does not wait on its usage tool: the row is settled (whatever the
  // tool answered here) or still "pending" for the next start.
  ASSERT_TRUE(platform::request_agent_quit(first.pid()));
  EXPECT_EQ(first.wait(90), 0);
  EXPECT_FALSE(answers(port));
  const std::set<std::string> statuses = {"pending", "too_short", "unsupported", "matched",
                                          "approximate_daily", "no_data", "error"};
  for (const Row& row : claude_rows(db, claude.pid())) {
    if (!row.get_text("ended_at")) continue;
    EXPECT_TRUE(statuses.count(row.get_text("enrichment_status").value_or(""))) << row.get_text("enrichment_status").value_or("<null>");
  }
}

bool is_root() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// The environment of an agent in `home` on `port`, with `extra` on top.
std::map<std::string, std::string> agent_env(const test::TempHome& home, std::uint16_t port,
                                             const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> env = {
      {"HOME", home.str()},
      {"USERPROFILE", home.str()},
      {"TAVROLIN_DASHBOARD_PORT", std::to_string(port)},
      {"TAVROLIN_POLL_INTERVAL", "0.5"},
      {"TAVROLIN_NPX_BIN", util::path_to_utf8(home.path() / "no-npx")},
  };
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

// A Claude Code stand-in in `home`, for an engine to find.
std::string claude_stand_in(const test::TempHome& home) {
  const std::string ext = platform::is_windows() ? ".exe" : "";
  std::filesystem::create_directories(home.path() / "claude-code");
  const auto tool = home.path() / "claude-code" / ("claude" + ext);
  std::filesystem::copy_file(std::string(TAVROLIN_TEST_HELPER_DIR) + "/fake_tool" + ext, tool,
                             std::filesystem::copy_options::skip_existing);
  return util::path_to_utf8(tool);
}

// The whole answer to GET `target`, or empty when nothing answered.
std::string fetch(std::uint16_t port, const std::string& target) { return test::http_get(port, target).whole; }

// A launcher that expands unset shell variables hands the agent empty paths:
// they mean the defaults, so the agent shows and records the default
// database rather than throwaway ones.
TEST(AgentProcess, EmptyPathSettingsMeanTheDefaultDatabase) {
  // On Windows the engine lock is the one machine-wide mutex, which would
  // take the engine from the agents of the test beside this one.
  if (platform::is_windows()) GTEST_SKIP() << "settings are read alike there; Settings.EmptyPath* covers them";
  test::TempHome home;
  const std::uint16_t port = free_port();
  std::map<std::string, std::string> empty;
  for (const char* var : {"TAVROLIN_DB_PATH", "TAVROLIN_BROWSER_SPOOL", "TAVROLIN_BROWSER_ADAPTERS",
                          "TAVROLIN_CODEX_SESSIONS_DIR", "TAVROLIN_CLAUDE_PROJECTS_DIR", "TAVROLIN_GEMINI_TMP_DIR",
                          "TAVROLIN_COPILOT_SESSION_DIR", "TAVROLIN_CODEX_AUTH_PATH"})
    empty[var] = "";
  const auto env = agent_env(home, port, empty);
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  {
    // A finished session of today, already in the default database.
    Store store(db);
    records::Event ev{.tool = "Aider", .metadata = util::Json{{"pid", 424242}, {"repo", "seeded-project-4242"}}};
    const std::int64_t id = store.open_session(ev);
    store.close_session(id, records::utcnow_iso());
    store.update_enrichment(id, {{"enrichment_status", std::string("matched")},
                                 {"tokens_total", std::int64_t{1000}},
                                 {"cost_usd", 0.5}});
  }
  AgentProcess claude(claude_stand_in(home), {"--sleep", "900"}, env);
  ASSERT_TRUE(claude.started());
  AgentProcess agent(agent_path(), {}, env);
  ASSERT_TRUE(agent.started());
  // The dashboard reads it.
  std::string answer;
  EXPECT_TRUE(wait_until([&] {
    answer = fetch(port, "/api/sessions?date=" + platform::local_today());
    return answer.find("seeded-project-4242") != std::string::npos;
  }, std::chrono::seconds(60))) << answer;
  // The engine records into it.
  EXPECT_TRUE(wait_until([&] { return !claude_rows(db, claude.pid()).empty(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(platform::request_agent_quit(agent.pid()));
  EXPECT_EQ(agent.wait(60), 0);
}

// The lock dies with its holder, however it ends: an agent killed outright
// leaves detection to the next one.
TEST(AgentProcess, ALockLeftByAKilledAgentGoesToTheNextAgent) {
  if (platform::is_windows()) GTEST_SKIP() << "the lock is the machine-wide mutex there, shared with other tests";
  test::TempHome home;
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  const platform::InstanceLockPlace lock{"", util::path_to_utf8(home.path() / ".tavrolin" / "engine.lock")};
  AgentProcess claude(claude_stand_in(home), {"--sleep", "900"}, agent_env(home, free_port()));
  ASSERT_TRUE(claude.started());

  AgentProcess first(agent_path(), {}, agent_env(home, free_port()));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, claude.pid()).empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(platform::try_acquire_instance_lock(lock), nullptr);
  first.kill();  // SIGKILL: no clean-up of its own
  EXPECT_NE(platform::try_acquire_instance_lock(lock), nullptr);  // taken and released at once

  AgentProcess second(agent_path(), {}, agent_env(home, free_port()));
  ASSERT_TRUE(second.started());
  // Only an engine closes a row: the second agent's adopted the open row and
  // closes it when the tool ends. (No probe of the lock before that: a probe
  // could take it in the instant the second agent tries.)
  claude.kill();
  EXPECT_TRUE(wait_until([&] {
    const auto rows = claude_rows(db, claude.pid());
    return rows.size() == 1 && rows.front().get_text("ended_at").has_value();
  }, std::chrono::seconds(60)));
  EXPECT_EQ(platform::try_acquire_instance_lock(lock), nullptr);
  ASSERT_TRUE(platform::request_agent_quit(second.pid()));
  EXPECT_EQ(second.wait(90), 0);
}

// The permission bits of `p` in octal ("0600"), or "missing".
std::string mode_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(st)) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.permissions() & std::filesystem::perms::mask));
  return text;
}

void set_mode(const std::filesystem::path& p, int mode) {
  std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
}

// Every session's folder and command is the user's own: the data folder and
// the files in it are owner-only, but a folder a setting names that was
// there before keeps its mode.
TEST(AgentProcess, DataFolderAndItsFilesAreOwnerOnly) {
  if (platform::is_windows()) GTEST_SKIP() << "the profile folder's access list holds there";
  struct Case {
    const char* name;
    std::string db_setting;                  // relative to home; empty: the default
    std::vector<const char*> existing_dirs;  // made 0755 before the start
    bool old_files = false;                  // a database and credentials file left 0644 by an earlier run
    std::vector<std::pair<std::string, std::string>> dir_modes;  // relative to home
  };
  const Case cases[] = {
      {"fresh default folder", "", {}, false, {{".tavrolin", "0700"}}},
      {"default folder and files of an earlier run", "", {".tavrolin"}, true, {{".tavrolin", "0700"}}},
      {"a folder the setting names, there before", "shared/x.db", {"shared"}, true, {{"shared", "0755"}}},
      {"folders the agent makes for the setting", "made/deeper/x.db", {}, false,
       {{"made", "0700"}, {"made/deeper", "0700"}}},
  };
  struct Run {
    const Case* c;
    std::unique_ptr<test::TempHome> home;
    std::filesystem::path db;
    std::unique_ptr<AgentProcess> agent;
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    Run run{&c, std::make_unique<test::TempHome>(), {}, nullptr};
    const auto& home = run.home->path();
    set_mode(home, 0755);
    run.db = c.db_setting.empty() ? home / ".tavrolin" / "tavrolin.db" : home / c.db_setting;
    for (const char* d : c.existing_dirs) {
      std::filesystem::create_directories(home / d);
      set_mode(home / d, 0755);
    }
    if (c.old_files) {
      Store(util::path_to_utf8(run.db)).close();
      ASSERT_TRUE(util::write_file(run.db.parent_path() / "credentials.json", "{}"));
      set_mode(run.db, 0644);
      set_mode(run.db.parent_path() / "credentials.json", 0644);
    }
    std::map<std::string, std::string> extra;
    if (!c.db_setting.empty()) extra["TAVROLIN_DB_PATH"] = util::path_to_utf8(run.db);
    run.agent = std::make_unique<AgentProcess>(agent_path(), std::vector<std::string>{},
                                               agent_env(*run.home, free_port(), extra));
    ASSERT_TRUE(run.agent->started()) << c.name;
    runs.push_back(std::move(run));
  }
  for (Run& run : runs) {
    const std::string db = util::path_to_utf8(run.db);
    // The engine's connection is open once its lock and the write-ahead log are there
    // (the database's check at start opens and closes one of its own before).
    const auto lock = run.db.parent_path() / "engine.lock";
    ASSERT_TRUE(wait_until([&] { return util::is_file(lock) && util::is_file(db + "-wal") && util::is_file(db + "-shm"); },
                           std::chrono::seconds(60)))
        << run.c->name;
    for (const auto& [dir, mode] : run.c->dir_modes)
      EXPECT_EQ(mode_of(run.home->path() / dir), mode) << run.c->name << ": " << dir;
    EXPECT_EQ(mode_of(run.home->path()), "0755") << run.c->name;  // home itself is never touched
    for (const std::string& file : {db, db + "-wal", db + "-shm"}) {
      EXPECT_EQ(mode_of(file), "0600") << run.c->name << ": " << file;
    }
    EXPECT_EQ(mode_of(run.db.parent_path() / "engine.lock"), "0600") << run.c->name;
    if (run.c->old_files) {
      EXPECT_EQ(mode_of(run.db.parent_path() / "credentials.json"), "0600") << run.c->name;
    }
  }
  for (Run& run : runs) {
    ASSERT_TRUE(platform::request_agent_quit(run.agent->pid()));
    EXPECT_EQ(run.agent->wait(60), 0) << run.c->name;
  }
}

// Out of process slots, std::thread throws; the agent must not die of it.
// RLIMIT_NPROC of 1 leaves the agent its main thread only. Root is exempt
// from the limit, so as root the agent runs under an unused user id.
TEST(AgentProcess, NoThreadToBeHadIsNoCrash) {
  if (platform::is_windows()) GTEST_SKIP() << "RLIMIT_NPROC is a POSIX notion";
  if (!util::is_file("/usr/bin/prlimit") || (is_root() && !util::is_file("/usr/bin/setpriv")))
    GTEST_SKIP() << "needs prlimit (and setpriv as root)";
  test::TempHome home;
  std::filesystem::permissions(home.path(), std::filesystem::perms::all);  // writable by that user
  std::vector<std::string> args = {"--nproc=1:1"};
  if (is_root()) {
    const std::string id = std::to_string(60000 + std::random_device{}() % 5000);
    args.insert(args.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  args.push_back(agent_path());
  // Under AddressSanitizer the leak check at exit needs a thread of its own too.
  AgentProcess agent("/usr/bin/prlimit", args, agent_env(home, free_port(), {{"ASAN_OPTIONS", "detect_leaks=0"}}));
  ASSERT_TRUE(agent.started());
  // The lock file is made when the engine's start is decided, after the
  // dashboard's start was tried and the quit signal is handled.
  EXPECT_TRUE(wait_until([&] { return util::is_file(home.path() / ".tavrolin" / "engine.lock") || !agent.running(); },
                         std::chrono::seconds(60)));
  ASSERT_TRUE(agent.running()) << "ended with " << agent.wait(0).value_or(-1);
  ASSERT_TRUE(platform::request_agent_quit(agent.pid()));
  EXPECT_EQ(agent.wait(60), 0);
}

TEST(AgentProcess, MalformedSettingStopsTheStartWithAMessage) {
  if (platform::is_windows()) GTEST_SKIP() << "the message is a message box there";
  test::TempHome home;
  const auto out = home.path() / "stderr.txt";
  // The shell only redirects standard error; the agent itself runs directly.
  AgentProcess agent("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", agent_path(), util::path_to_utf8(out)},
                     {{"HOME", home.str()}, {"TAVROLIN_DASHBOARD_PORT", "8420.0"}});
  ASSERT_TRUE(agent.started());
  const auto code = agent.wait(30);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  const auto text = util::read_file(out);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("TAVROLIN_DASHBOARD_PORT"), std::string::npos) << *text;
  EXPECT_FALSE(util::is_file(home.path() / ".tavrolin" / "tavrolin.db"));
}


// A database the agent cannot open or write stops the start with a message
// naming the file and SQLite's reason, and a non-zero exit; nothing is made
// or overwritten in its place.
TEST(AgentProcess, AnUnusableDatabaseStopsTheStartWithAMessage) {
  if (platform::is_windows()) GTEST_SKIP() << "the message is a message box there";
  struct Case {
    const char* name;
    std::function<std::string(const std::filesystem::path& home)> prepare;  // the database path
    const char* reason;
  };
  const std::string random_bytes = [] {
    std::mt19937 gen(16);
    std::string s(8192, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }();
  const std::vector<Case> cases = {
      {"random bytes",
       [&](const std::filesystem::path& h) {
         std::ofstream(h / "db.bin", std::ios::binary) << random_bytes;
         return util::path_to_utf8(h / "db.bin");
       },
       "file is not a database"},
      {"text",
       [](const std::filesystem::path& h) {
         std::ofstream(h / "notes.txt") << std::string(5000, 'x') << "\nnot a database\n";
         return util::path_to_utf8(h / "notes.txt");
       },
       "file is not a database"},
      {"a folder",
       [](const std::filesystem::path& h) {
         std::filesystem::create_directories(h / "db-folder");
         return util::path_to_utf8(h / "db-folder");
       },
       "unable to open database file"},
      {"data folder is a file",
       [](const std::filesystem::path& h) {
         std::ofstream(h / "data-file") << "plain";
         return util::path_to_utf8(h / "data-file" / "tavrolin.db");
       },
       "unable to open database file"},
      {"read-only file",
       [](const std::filesystem::path& h) {
         const auto db = h / "ro.db";
         Store(util::path_to_utf8(db)).close();
         set_mode(db, 0400);
         return util::path_to_utf8(db);
       },
       "attempt to write a readonly database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root writes any file: the read-only case runs as an ordinary user who
    // owns the home and the database, as a person meets it.
    const bool as_other_user = is_root() && std::string(c.name) == "read-only file";
    if (as_other_user && !util::is_file("/usr/bin/setpriv")) continue;
    test::TempHome home;
    const std::string db = c.prepare(home.path());
    std::map<std::string, std::string> before;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.path()))
      if (e.is_regular_file()) before[util::path_to_utf8(e.path())] = util::read_file(e.path()).value_or("");
    const auto out = home.path() / "stderr.txt";
    std::vector<std::string> args = {"-c", "exec \"$0\" 2>\"$1\"", agent_path(), util::path_to_utf8(out)};
    std::string program = "/bin/sh";
    if (as_other_user) {
      const std::string nobody = "65534";
#ifndef _WIN32
      for (const auto& e : std::filesystem::recursive_directory_iterator(home.path()))
        ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
#endif
      args.insert(args.begin(), {"--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "--", "/bin/sh"});
      program = "/usr/bin/setpriv";
    }
    AgentProcess agent(program, args, agent_env(home, free_port(), {{"TAVROLIN_DB_PATH", db}}));
    ASSERT_TRUE(agent.started());
    const auto code = agent.wait(60);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_NE(*code, 0);
    const std::string text = util::read_file(out).value_or("");
    EXPECT_NE(text.find(db), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    if (std::string(c.name) == "read-only file") {
      EXPECT_EQ(*code, 3);
      EXPECT_EQ(mode_of(db), "0400");  // never made writable
    }
    for (const auto& [file, content] : before) EXPECT_EQ(util::read_file(util::path_from_utf8(file)).value_or(""), content) << file;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
      const std::string name = e.path().filename().string();
      // SQLite's own side files of a read-only database are no database made.
      const bool side_file = std::string(c.name) == "read-only file" && (name == "ro.db-wal" || name == "ro.db-shm");
      if (e.is_regular_file() && name != "stderr.txt" && !side_file) {
        EXPECT_TRUE(before.count(util::path_to_utf8(e.path()))) << "made " << util::path_to_utf8(e.path());
      }
    }
  }
}

#ifndef _WIN32
// The signal mask of process `pid` named `field` ("SigIgn", ...) from /proc, as bits.
std::optional<unsigned long long> signal_mask(long pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return std::nullopt;
}

// A file-size limit (ulimit -f) never kills the agent: SIGXFSZ is ignored, so
// the write past the limit fails (EFBIG) and is handled like a full disk.
TEST(AgentProcess, AFileSizeLimitDoesNotKillTheAgent) {
  if (!util::is_directory("/proc/self")) GTEST_SKIP() << "reads the signal mask from /proc";
  test::TempHome home;
  const std::uint16_t port = free_port();
  AgentProcess agent(agent_path(), {}, agent_env(home, port));
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(wait_until([&] { return answers(port) || !agent.running(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(agent.running());
  const auto ignored = signal_mask(agent.pid(), "SigIgn");
  ASSERT_TRUE(ignored.has_value());
  EXPECT_TRUE(*ignored & (1ULL << (SIGXFSZ - 1))) << std::hex << *ignored;
  // The signal itself, as the kernel sends it at the limit, leaves it running.
  ::kill(static_cast<pid_t>(agent.pid()), SIGXFSZ);
  EXPECT_TRUE(answers(port));
  EXPECT_TRUE(agent.running());
  ASSERT_TRUE(platform::request_agent_quit(agent.pid()));
  EXPECT_EQ(agent.wait(60), 0);
}


// Processes whose program is `exe`, from /proc.
std::vector<long> processes_running(const std::filesystem::path& exe) {
  std::vector<long> pids;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(e.path() / "exe", link_ec);
    if (!link_ec && target == exe) pids.push_back(std::stol(name));
  }
  return pids;
}

// Quit never waits on a usage tool: a run in progress is killed at Quit and
// the row it was for stays "pending" for the next start. The tool here never
// ends and its time-out is an hour.
TEST(AgentProcess, QuitKillsAUsageToolRunInProgressAndLeavesItsRowPending) {
  if (!util::is_directory("/proc/self")) GTEST_SKIP() << "finds the tool's process through /proc";
  test::TempHome home;
  // An installation of its own whose local tool folder holds a "node" that never ends.
  const auto install = home.path() / "install";
  const auto vendor = install / "vendor";
  std::filesystem::create_directories(vendor / "node_modules" / "ccusage" / "dist");
  std::filesystem::copy_file(agent_path(), install / "tavrolin");
  std::filesystem::copy_file(std::string(TAVROLIN_TEST_HELPER_DIR) + "/sleeper", vendor / "node");
  ASSERT_TRUE(util::write_file(vendor / "node_modules" / "ccusage" / "package.json",
                               R"({"name":"ccusage","bin":{"ccusage":"dist/index.js"}})"));
  ASSERT_TRUE(util::write_file(vendor / "node_modules" / "ccusage" / "dist" / "index.js", ""));
  // A conversation log written in the session's window, so the tool has something to read.
  const auto log = home.path() / ".claude" / "projects" / "-p" / "c1.jsonl";
  std::filesystem::create_directories(log.parent_path());
  ASSERT_TRUE(util::write_file(log, R"({"type":"user","sessionId":"c1","timestamp":"2026-01-01T00:00:00.000Z"})"
                                    "\n"));
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  std::int64_t id = 0;
  {
    // A finished Claude Code session of ten minutes that still waits for its figures.
    Store store(db);
    const auto end = util::now_micros() - util::Micros(60'000'000);
    records::Event ev{.tool = "Claude Code", .event = records::EventType::SESSION_STARTED, .source = "cli",
             .metadata = util::Json{{"pid", 424243}, {"command", "claude"}},
             .timestamp = util::format_utc_iso(end - util::Micros(600'000'000))};
    id = store.open_session(ev);
    store.close_session(id, util::format_utc_iso(end));
  }
  const std::uint16_t port = free_port();
  AgentProcess agent(util::path_to_utf8(install / "tavrolin"), {},
                     agent_env(home, port, {{"TAVROLIN_ENRICHMENT_TIMEOUT", "3600"}}));
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(wait_until([&] { return !processes_running(vendor / "node").empty() || !agent.running(); },
                         std::chrono::seconds(120)));
  ASSERT_TRUE(agent.running()) << "ended with " << agent.wait(0).value_or(-1);
  ASSERT_TRUE(platform::request_agent_quit(agent.pid()));
  const auto code = agent.wait(300);  // far less than the tool's hour
  ASSERT_TRUE(code.has_value()) << "Quit waited on the usage tool";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_until([&] { return processes_running(vendor / "node").empty(); }));
  EXPECT_EQ(Store(db).get_session(id)->get_text("enrichment_status"), "pending");
}
#endif

#ifdef __linux__
// The status code and body of an answer fetch() got, or 0 when none came.
std::pair<int, std::string> status_and_body(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  if (answer.size() < 12 || answer.rfind("HTTP/1.0 ", 0) != 0 || end == std::string::npos) return {0, ""};
  return {std::stoi(answer.substr(9, 3)), answer.substr(end + 4)};
}
#endif

// The number of events the day document says wait for the database, or -1.
int events_kept(const std::string& body) {
  const auto end = body.find(" kept)");
  const auto open = body.rfind('(', end);
  if (end == std::string::npos || open == std::string::npos) return -1;
  try {
    return std::stoi(body.substr(open + 1));
  } catch (...) {
    return -1;
  }
}

// Another program holds the database's write lock: the engine walks on, so
// a session that starts and ends meanwhile is kept and written once the lock
// goes; the page says that it waits from the first failed write.
TEST(AgentProcess, ASessionWhileAnotherProgramHoldsTheWriteLockIsRecordedAfterwards) {
  // EngineTest.WhileAWriteWaitsTheWalkGoesOnAndTheEventsAreWrittenLater covers it there.
  if (platform::is_windows()) GTEST_SKIP() << "the lock is the machine-wide mutex there, shared with other tests";
  test::TempHome home;
  const std::uint16_t port = free_port();
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  const auto env = agent_env(home, port);
  const std::string tool = claude_stand_in(home);
  AgentProcess agent(agent_path(), {}, env);
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(wait_until([&] { return test::http_get(port, "/api/sessions").status == 200; },
                         std::chrono::seconds(120)));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  // The agent may be writing at this moment (the history read, a round): the
  // lock is waited for, as another program would.
  sqlite3_busy_timeout(other, 120000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  AgentProcess brief(tool, {"--sleep", "900"}, env);
  ASSERT_TRUE(brief.started());
  test::HttpAnswer answer;
  EXPECT_TRUE(wait_until([&] { return events_kept((answer = test::http_get(port, "/api/sessions")).body) >= 1; },
                         std::chrono::seconds(120)))
      << answer.whole;
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body.rfind(R"({"error":"waiting for the database: database is locked)", 0), 0u) << answer.body;
  brief.kill();
  // Its end is met while the lock is still held.
  EXPECT_TRUE(wait_until([&] { return events_kept(test::http_get(port, "/api/sessions").body) >= 2; },
                         std::chrono::seconds(120)));
  EXPECT_TRUE(claude_rows(db, brief.pid()).empty());
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  EXPECT_TRUE(wait_until([&] {
    const auto rows = claude_rows(db, brief.pid());
    return rows.size() == 1 && rows.front().get_text("ended_at").has_value();
  }, std::chrono::seconds(120)));
  EXPECT_TRUE(wait_until([&] { return test::http_get(port, "/api/sessions").status == 200; },
                         std::chrono::seconds(120)));
  ASSERT_TRUE(platform::request_agent_quit(agent.pid()));
  EXPECT_EQ(agent.wait(60), 0);
}

// The X-Tavrolin-Recording note of an agent's day document, or empty.
std::string recording_note(std::uint16_t port) {
  const std::string whole = fetch(port, "/api/sessions");
  const std::string name = "X-Tavrolin-Recording: ";
  const auto at = whole.find(name);
  const auto head_end = whole.find("\r\n\r\n");
  if (at == std::string::npos || at > head_end) return "";
  return whole.substr(at + name.size(), whole.find("\r\n", at) - at - name.size());
}

// The data folder removed while the agent runs (the README's way to remove
// the data): the engine stops writing to the deleted file and starts over on
// a new database at the path, where the sessions still running and those
// that come later are recorded; an agent started then only shows.
TEST(AgentProcess, ADeletedDatabaseIsNoticedAndANewOneTakesTheRecords) {
  if (platform::is_windows()) GTEST_SKIP() << "an open database cannot be deleted there";
  test::TempHome home;
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  const std::string tool = claude_stand_in(home);
  const std::uint16_t first_port = free_port();
  const auto env = agent_env(home, first_port);
  AgentProcess running(tool, {"--sleep", "900"}, env);
  ASSERT_TRUE(running.started());
  AgentProcess first(agent_path(), {}, env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, running.pid()).empty(); }, std::chrono::seconds(120)));

  util::remove_tree(home.path() / ".tavrolin");
  // The session still running is recorded again in the new database, from its start.
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, running.pid()).empty(); }, std::chrono::seconds(120)));
  // One that starts and ends now is kept.
  AgentProcess brief(tool, {"--sleep", "900"}, env);
  ASSERT_TRUE(brief.started());
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, brief.pid()).empty(); }, std::chrono::seconds(120)));
  brief.kill();
  EXPECT_TRUE(wait_until([&] {
    const auto rows = claude_rows(db, brief.pid());
    return rows.size() == 1 && rows.front().get_text("ended_at").has_value();
  }, std::chrono::seconds(120)));

  // The data folder goes again, and a second agent starts at once: of the
  // two, one records and the other says so.
  util::remove_tree(home.path() / ".tavrolin");
  const std::uint16_t second_port = free_port();
  AgentProcess second(agent_path(), {}, agent_env(home, second_port));
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(wait_until([&] { return answers(second_port); }, std::chrono::seconds(120)));
  AgentProcess later(tool, {"--sleep", "900"}, env);
  ASSERT_TRUE(later.started());
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, later.pid()).empty(); }, std::chrono::seconds(120)));
  EXPECT_FALSE(second.wait(4).has_value());  // a few more ticks of a second engine, were there one
  EXPECT_EQ(claude_rows(db, later.pid()).size(), 1u);
  EXPECT_EQ(claude_rows(db, running.pid()).size(), 1u);
  // Whichever took the lock first records; the other says so.
  EXPECT_TRUE(wait_until([&] {
    return (recording_note(first_port) == "another agent records") !=
           (recording_note(second_port) == "another agent records");
  }, std::chrono::seconds(120)));
  later.kill();
  running.kill();
  ASSERT_TRUE(platform::request_agent_quit(second.pid()));
  EXPECT_EQ(second.wait(90), 0);
  ASSERT_TRUE(platform::request_agent_quit(first.pid()));
  EXPECT_EQ(first.wait(90), 0);
}

// An agent started beside one that records only shows, and says so on its
// page; when the recording agent dies, it takes the lock at a refresh and
// records: the dead agent's open row is adopted and closed at the tool's end.
TEST(AgentProcess, ADisplayOnlyAgentTakesOverWhenTheRecordingOneDies) {
  if (platform::is_windows()) GTEST_SKIP() << "the lock is the machine-wide mutex there, shared with other tests";
  test::TempHome home;
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  const std::string tool = claude_stand_in(home);
  AgentProcess claude(tool, {"--sleep", "900"}, agent_env(home, free_port()));
  ASSERT_TRUE(claude.started());
  AgentProcess first(agent_path(), {}, agent_env(home, free_port()));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, claude.pid()).empty(); }, std::chrono::seconds(120)));

  const std::uint16_t port = free_port();
  AgentProcess second(agent_path(), {}, agent_env(home, port));
  ASSERT_TRUE(second.started());
  std::string note;
  EXPECT_TRUE(wait_until([&] { return (note = recording_note(port)) == "another agent records"; },
                         std::chrono::seconds(120)))
      << note;

  first.kill();  // SIGKILL: the lock goes with it
  EXPECT_TRUE(wait_until([&] { return recording_note(port).empty() && answers(port); }, std::chrono::seconds(120)));
  claude.kill();
  EXPECT_TRUE(wait_until([&] {
    const auto rows = claude_rows(db, claude.pid());
    return rows.size() == 1 && rows.front().get_text("ended_at").has_value();
  }, std::chrono::seconds(120)));
  ASSERT_TRUE(platform::request_agent_quit(second.pid()));
  EXPECT_EQ(second.wait(90), 0);
}

// The database stops taking writes after start, as on a full disk: here the
// running agent's file-size limit drops to zero, so every write it makes to a
// file fails (EFBIG). The agent keeps running and retrying, the day document
// answers 503 with the reason for the page to show, and once writes go
// through again the tool process that came meanwhile is recorded and the day
// document answers 200.
TEST(AgentProcess, WritesThatFailAfterStartShowOnThePageUntilTheyGoThroughAgain) {
#ifndef __linux__
  GTEST_SKIP() << "lowers the running agent's file-size limit through prlimit";
#else
  test::TempHome home;
  const std::uint16_t port = free_port();
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  const auto env = agent_env(home, port, {{"TAVROLIN_DB_PATH", db}});
  const std::string tool = claude_stand_in(home);
  AgentProcess agent(agent_path(), {}, env);
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(wait_until([&] { return answers(port) || !agent.running(); }, std::chrono::seconds(120)));
  ASSERT_TRUE(agent.running());
  auto day_document = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no need to press it
    return status_and_body(fetch(port, "/api/sessions"));
  };

  // Recording works: a first tool process is recorded.
  AgentProcess first(tool, {"--sleep", "900"}, env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, first.pid()).empty(); }, std::chrono::seconds(120)));
  EXPECT_EQ(day_document().first, 200);

  // Writes stop; a second tool process is a write the engine must make.
  rlimit before{};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(agent.pid()), RLIMIT_FSIZE, nullptr, &before), 0);
  const rlimit none{0, before.rlim_max};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(agent.pid()), RLIMIT_FSIZE, &none, nullptr), 0);
  AgentProcess second(tool, {"--sleep", "900"}, env);
  ASSERT_TRUE(second.started());
  // The second's start waits (other tools that come and go meanwhile may add theirs).
  const std::string failed = R"({"error":"waiting for the database: disk I/O error ()";
  std::pair<int, std::string> answer;
  EXPECT_TRUE(wait_until([&] { return (answer = day_document()).first == 503; }, std::chrono::seconds(120)))
      << answer.first << " " << answer.second;
  EXPECT_EQ(answer.second.rfind(failed, 0), 0u) << answer.second;
  // It stays so while the engine walks on and tries again.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  answer = day_document();
  EXPECT_EQ(answer.first, 503);
  EXPECT_EQ(answer.second.rfind(failed, 0), 0u) << answer.second;
  EXPECT_TRUE(agent.running());
  EXPECT_TRUE(claude_rows(db, second.pid()).empty());

  // Writes go through again: the retried engine records the second process.
  ASSERT_EQ(::prlimit(static_cast<pid_t>(agent.pid()), RLIMIT_FSIZE, &before, nullptr), 0);
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, second.pid()).empty(); }, std::chrono::seconds(120)));
  EXPECT_TRUE(wait_until([&] { return (answer = day_document()).first == 200; }, std::chrono::seconds(120)))
      << answer.first << " " << answer.second;
  // The page's list of running tools has it.
  const std::string id = "\"id\":" + std::to_string(*claude_rows(db, second.pid()).front().get_int("id"));
  const std::string running = status_and_body(fetch(port, "/api/running")).second;
  EXPECT_NE(running.find(id), std::string::npos) << running;
  EXPECT_EQ(claude_rows(db, first.pid()).size(), 1u);
  ASSERT_TRUE(platform::request_agent_quit(agent.pid()));
  EXPECT_EQ(agent.wait(60), 0);
#endif
}

// `tavrolin status` as a person runs it beside the agent: whether an agent
// records on this data folder, where its dashboard answers and today's
// total. A port held by another program is said once on standard error and
// retried until it frees.
TEST(AgentProcess, StatusSaysTheAgentItsDashboardAndTodayAndATakenPortIsSaidOnce) {
  test::TempHome home;
  test::TempDir out;
  std::optional<platform::Listener> held = platform::Listener::listen("127.0.0.1", 0);
  const std::uint16_t port = held->port();
  const auto env = agent_env(home, port);
  int runs = 0;
  auto status = [&] {
    const std::string file = out.str("status-" + std::to_string(runs++) + ".out");
    AgentProcess p(agent_path(), {"status"}, env, file);
    EXPECT_TRUE(p.started());
    EXPECT_EQ(p.wait(120), 0);
    return util::read_file(util::path_from_utf8(file)).value_or("");
  };
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const std::string folder = util::path_to_utf8(home.path() / ".tavrolin");

  std::string said = status();
  // The pairing line first, as before (Windows keeps it in the machine's one
  // Credential Manager, which another test may fill meanwhile).
  EXPECT_NE(said.find("paired"), std::string::npos) << said;
  EXPECT_NE(said.find("dashboard: not answering at " + url), std::string::npos) << said;
  EXPECT_NE(said.find("Today: no figure yet"), std::string::npos) << said;
  // On Windows the lock is one machine-wide mutex, which another test's agent may hold.
  if (!platform::is_windows()) EXPECT_NE(said.find("agent: not running on " + folder), std::string::npos) << said;

  AgentProcess claude(claude_stand_in(home), {"--sleep", "900"}, env);
  ASSERT_TRUE(claude.started());
  const std::string err = out.str("agent.err");
  AgentProcess agent(agent_path(), {}, env, out.str("agent.out"), err);
  ASSERT_TRUE(agent.started());
  const std::string taken = "127.0.0.1:" + std::to_string(port) + " is already in use";
  ASSERT_TRUE(wait_until([&] {
    return util::read_file(util::path_from_utf8(err)).value_or("").find(taken) != std::string::npos;
  }, std::chrono::seconds(60)));
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  // The engine has taken the lock before the first probe of it.
  if (!platform::is_windows())
    ASSERT_TRUE(wait_until([&] { return !claude_rows(db, claude.pid()).empty(); }, std::chrono::seconds(60)));

  held.reset();  // the port frees: the agent's retries take it
  ASSERT_TRUE(wait_until([&] { return answers(port); }, std::chrono::seconds(120)));
  ASSERT_TRUE(wait_until([&] {
    said = status();
    return said.find("Today: no figure") == std::string::npos;
  }, std::chrono::seconds(60))) << said;
  EXPECT_NE(said.find("dashboard: " + url + "\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Today: "), std::string::npos) << said;
  if (!platform::is_windows()) EXPECT_NE(said.find("agent: running on " + folder), std::string::npos) << said;

  ASSERT_TRUE(platform::request_agent_quit(agent.pid()));
  EXPECT_EQ(agent.wait(60), 0);
  const std::string printed = util::read_file(util::path_from_utf8(err)).value_or("");
  EXPECT_EQ(printed.find(taken), printed.rfind(taken)) << "said once: " << printed;
}

}  // namespace
}  // namespace tavrolin
