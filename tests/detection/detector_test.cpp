/*
 * Feeds hand-built process snapshots to the Claude Code detector and checks the session events
 * that come back, then checks that the Copilot detectors report token usage from an event log on
 * disk. The process tests depend on state kept between calls: start() empties the tracking, emit()
 * compares a snapshot with it, and adopt() adds to it directly. A pid new to the tracking gives a
 * start, and a tracked pid that is gone or no longer matches gives an end.
 */
#include <gtest/gtest.h>

#include "detection/support.h"
#include "platform/local_time.h"
#include "support/processes.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/detectors/tools.h"
#include "tavrolin/logs/copilot_usage.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::detection::detectors {

using records::EventType;

namespace {

using test::proc;
using test::snapshot_of;
using V = std::vector<std::string>;

constexpr Pid kOwn = 9000;

// Each call builds a new set of detectors, so no tracking carries over from one test to the next.
DetectorPtr claude() { return find_detector(build_all_detectors(test::fake_context(false, "", {}, kOwn)), "Claude Code"); }

// Renders events as "session_started:200" in the order they were emitted, so comparing the lists
// checks order as well as content.
std::vector<std::string> kinds(const std::vector<records::Event>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(std::string(records::to_string(e.event)) + ":" + std::to_string(e.metadata["pid"].get<Pid>()));
  return out;
}

TEST(ProcessDetector, StartsWithCreationTimeAndMetadata) {
  auto d = claude();
  d->start();
  EXPECT_TRUE(d->health());
  auto snap = snapshot_of({proc(100, 50, "claude", V{"/usr/bin/claude", "-p", "secret prompt", "--model", "opus"},
                                "/usr/bin/claude", 1700000000.5, "/home/u/project"),
                           proc(50, 1, "bash", V{"bash"})});
  auto evs = d->emit(snap);
  ASSERT_EQ(evs.size(), 1u);
  const records::Event& e = evs[0];
  EXPECT_EQ(e.tool, "Claude Code");
  EXPECT_EQ(e.source, "cli");
  EXPECT_EQ(e.event, EventType::SESSION_STARTED);
  // The creation time 1700000000.5 becomes 22:13:20.500000 UTC: the half second is kept and the
  // offset is written out.
  EXPECT_EQ(e.timestamp, "2023-11-14T22:13:20.500000+00:00");
  EXPECT_EQ(e.metadata["pid"], 100);
  EXPECT_EQ(e.metadata["ppid"], 50);
  EXPECT_EQ(e.metadata["repo"], "/home/u/project");
  // The program path is cut to its base name and the value after -p is replaced, while the value
  // of --model stays readable.
  EXPECT_EQ(e.metadata["command"], "claude -p <redacted> --model opus");
  EXPECT_EQ(e.metadata["terminal"], "unknown");
  EXPECT_TRUE(e.metadata.contains("tier"));
  EXPECT_TRUE(e.metadata["tier"].is_null());
  // Searches the whole serialised event, so a prompt copied into another field would fail here
  // too.
  EXPECT_EQ(e.to_json().find("secret"), std::string::npos);
  // Still running: nothing more.
  EXPECT_TRUE(d->emit(snap).empty());
  // Gone: the end carries the start's metadata and the time of noticing.
  const auto before = util::now_micros();
  // Kept in a second vector because e still refers into evs.
  auto end = d->emit(snapshot_of({}));
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].event, EventType::SESSION_ENDED);
  EXPECT_EQ(end[0].metadata, e.metadata);
  EXPECT_GE(*util::parse_iso(end[0].timestamp), before - 1);
  d->stop();
  EXPECT_FALSE(d->health());
}

TEST(ProcessDetector, UnknownCreationTimeStartsWhenSeen) {
  auto d = claude();
  d->start();
  const auto before = util::now_micros();
  auto evs = d->emit(snapshot_of({proc(100, 50, "claude")}));
  ASSERT_EQ(evs.size(), 1u);
  // Without a creation time the start is stamped with the current clock; the comparison allows one
  // microsecond of slack.
  EXPECT_GE(*util::parse_iso(evs[0].timestamp), before - 1);
  EXPECT_TRUE(evs[0].metadata["repo"].is_null());
  EXPECT_EQ(evs[0].metadata["command"], "");
}

TEST(ProcessDetector, OwnChildrenIgnoredAndParentChildCountsOnce) {
  auto d = claude();
  d->start();
  // 101 is our own child; 200 is a matching parent of matching 201.
  auto snap = snapshot_of({proc(101, kOwn, "claude"), proc(200, 50, "claude"), proc(201, 200, "claude")});
  // 201 is left out only while its parent 200 is in the snapshot and matches. In the next snapshot
  // it still names 200 as parent, but 200 is absent, so 201 counts.
  EXPECT_EQ(kinds(d->emit(snap)), (V{"session_started:200"}));
  // The parent exits, the child remains: its session starts, the parent's ends.
  EXPECT_EQ(kinds(d->emit(snapshot_of({proc(101, kOwn, "claude"), proc(201, 200, "claude")}))),
            (V{"session_started:201", "session_ended:200"}));
}

TEST(ProcessDetector, StartsComeBeforeEnds) {
  auto d = claude();
  d->start();
  d->emit(snapshot_of({proc(100, 50, "claude")}));
  EXPECT_EQ(kinds(d->emit(snapshot_of({proc(300, 50, "claude"), proc(301, 50, "claude")}))),
            (V{"session_started:300", "session_started:301", "session_ended:100"}));
}

TEST(ProcessDetector, AdoptSeedsTrackingWithoutEvents) {
  auto d = claude();
  d->start();
  Metadata meta = {{"pid", 100}, {"ppid", 50}, {"repo", "/r"}, {"command", "claude"}, {"terminal", "unknown"}};
  d->adopt(100, meta);
  // Tracking goes by the pid argument, not by the metadata: 101 is missing from the snapshot and
  // ends, yet its event carries the adopted pid 100.
  d->adopt(101, meta);
  auto evs = d->emit(snapshot_of({proc(100, 50, "claude")}));
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event, EventType::SESSION_ENDED);
  EXPECT_EQ(evs[0].metadata, meta);  // the adopted metadata, no tier
  // start() forgets tracking; stop() keeps it.
  d->stop();
  // Only 100 is left, since the end of 101 removed it from the tracking.
  EXPECT_EQ(std::dynamic_pointer_cast<ProcessDetector>(d)->tracked().size(), 1u);
  d->start();
  EXPECT_TRUE(std::dynamic_pointer_cast<ProcessDetector>(d)->tracked().empty());
}

TEST(ProcessDetector, StopsMatchingOrGainsMatchingParentEndsSession) {
  auto d = claude();
  d->start();
  d->emit(snapshot_of({proc(100, 50, "claude")}));
  // Pid 100 is still alive, but with the argument mcp it no longer matches, which ends the session
  // just as an exit would.
  EXPECT_EQ(kinds(d->emit(snapshot_of({proc(100, 50, "claude", V{"claude", "mcp"})}))), (V{"session_ended:100"}));
}

}  // namespace
}  // namespace tavrolin::detection::detectors

namespace tavrolin::detection::detectors {
namespace {

// The two Copilot detectors read usage from Copilot's own session state.
TEST(CopilotCapability, LocalUsageSessionsReadsTheSessionState) {
  test::TempDir root;
  // The folder name comes back as the session id.
  const auto folder = root.path() / "conv-1";
  const std::string day = platform::local_today();
  const std::string ts = day + "T12:00:00";  // local time, no offset
  ASSERT_TRUE(util::write_file(folder / "events.jsonl",
                               "{\"type\":\"session.start\",\"timestamp\":\"" + ts + "\",\"data\":{\"selectedModel\":\"m1\"}}\n"
                               "{\"type\":\"assistant.message\",\"timestamp\":\"" + ts + "\",\"data\":{\"outputTokens\":42,\"requestId\":\"r1\"}}\n"));
  auto ctx = test::fake_context();
  // The settings are copied, changed and swapped in before the detectors are built from the
  // context.
  auto s = std::make_shared<records::Settings>(*ctx.settings);
  s->copilot_session_state_dir = util::path_to_utf8(root.path());
  ctx.settings = s;
  ctx.copilot_sessions = logs::copilot::read_sessions;  // as the agent wires it
  auto all = build_all_detectors(ctx);
  const std::string next = *util::add_days(day, 1);
  // The raw pointers stay valid because all keeps the detectors alive.
  for (auto* d : {find_detector(all, "GitHub Copilot CLI").get(), find_detector(all, "Copilot Desktop").get()}) {
    ASSERT_TRUE(d->has_capability(Capability::LocalUsageSessions));
    auto entries = d->local_usage_sessions(*util::parse_day_window(day, next));
    ASSERT_EQ(entries.size(), 1u) << d->tool_name;
    EXPECT_EQ(entries[0].id, "conv-1");
    EXPECT_EQ(entries[0].tokens[records::TokenFigure::Output], records::Value{std::int64_t{42}});
    // The following day's window must be empty, which shows that entries are filtered by their
    // timestamps.
    EXPECT_TRUE(d->local_usage_sessions(*util::parse_day_window(next, *util::add_days(day, 2))).empty());
  }
  // A detector without the capability answers nothing.
  EXPECT_TRUE(find_detector(all, "Claude Code")->local_usage_sessions(*util::parse_day_window(day, next)).empty());
}

}  // namespace
}  // namespace tavrolin::detection::detectors
