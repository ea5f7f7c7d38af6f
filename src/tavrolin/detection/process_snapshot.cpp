/*
 * Turns one walk of the process table into records keyed by pid, which fetch the costlier
 * attributes when first asked. take_snapshot fills each record from the walk and hands it a reader
 * shared by the whole snapshot, which holds the enumerator. The accessors are const yet fill
 * mutable caches, each guarded by a loaded flag. match_facts builds on cmdline(), so asking for
 * facts can itself trigger a deferred read.
 */
#include "tavrolin/detection/process_snapshot.h"

#include <algorithm>
#include <string_view>

#include "platform/processes.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::detection {
namespace {

// Exact argument tokens that mark a server or protocol endpoint, never a session.
constexpr std::string_view kDaemonArgvTokens[] = {
    "mcp", "serve", "gateway", "--acp", "--mcp", "--server", "app-server", "mcp-server",
    "--experimental-acp"};

template <std::size_t N>
bool contains(const std::string_view (&set)[N], std::string_view v) {
  return std::find(std::begin(set), std::end(set), v) != std::end(set);
}

bool is_daemon_token(std::string_view t) { return contains(kDaemonArgvTokens, t); }

ProcessMatchFacts compute_match_facts(const ProcessInfo& proc, bool is_windows) {
  ProcessMatchFacts f;
  f.is_windows = is_windows;
  f.norm_name = util::normalize_name(proc.name, is_windows);
  f.is_js_runtime = contains(JS_RUNTIME_NAMES, f.norm_name);
  const auto& argv = proc.cmdline();
  if (!argv.empty()) {
    f.norm_argv0 = util::normalize_name(util::path_basename(argv.front()), is_windows);
    // Tokens are compared whole and argv[0] counts too: "serve" matches, "--serve" does not.
    f.has_daemon_token = std::any_of(argv.begin(), argv.end(),
                                     [](const std::string& t) { return is_daemon_token(t); });
  }
  return f;
}

}  // namespace

// No reader is set and the loaded flags keep their default of true, so the accessors return
// exactly these values.
ProcessInfo::ProcessInfo(Pid pid_, Pid ppid_, std::string name_, std::optional<std::string> exe,
                         std::vector<std::string> argv, double create_time_, std::optional<std::string> cwd)
    : pid(pid_),
      ppid(ppid_),
      name(std::move(name_)),
      create_time(create_time_),
      cmdline_(std::move(argv)),
      exe_(std::move(exe)),
      cwd_(std::move(cwd)) {}

const std::vector<std::string>& ProcessInfo::cmdline() const {
  if (!cmdline_loaded_) {
    // Set before the read, so a failed read is not tried again; the list then stays as
    // defer_cmdline() left it, empty.
    cmdline_loaded_ = true;
    if (reader_)
      if (auto argv = reader_->cmdline(pid)) cmdline_ = std::move(*argv);
  }
  return cmdline_;
}

void ProcessInfo::set_cmdline(std::vector<std::string> argv) {
  cmdline_ = std::move(argv);
  cmdline_loaded_ = true;
  // The cached facts were derived from the old arguments.
  facts_.reset();
}

void ProcessInfo::defer_cmdline() {
  cmdline_.clear();
  cmdline_loaded_ = false;
  facts_.reset();
}

const std::optional<std::string>& ProcessInfo::exe() const {
  if (!exe_loaded_) {
    exe_loaded_ = true;
    if (reader_) exe_ = reader_->exe(pid);
  }
  return exe_;
}

const std::optional<std::string>& ProcessInfo::cwd() const {
  if (!cwd_loaded_) {
    cwd_loaded_ = true;
    if (reader_) cwd_ = reader_->cwd(pid);
  }
  return cwd_;
}

void ProcessInfo::set_lazy_reader(std::shared_ptr<const ProcessAttributeReader> reader) {
  reader_ = std::move(reader);
  // Drops values already held so that the next call reads anew; with a null reader both then stay
  // empty. The command line keeps its own state.
  exe_.reset();
  cwd_.reset();
  exe_loaded_ = cwd_loaded_ = false;
}

const ProcessMatchFacts& ProcessInfo::match_facts(bool is_windows) const {
  // Replaced as a new object, never edited in place, because copies of a record share the pointer.
  // A returned reference may dangle once the other flavour is asked for or the command line is
  // reset.
  if (!facts_ || facts_->is_windows != is_windows)
    facts_ = std::make_shared<ProcessMatchFacts>(compute_match_facts(*this, is_windows));
  return *facts_;
}

namespace {

class EnumeratorReader final : public ProcessAttributeReader {
 public:
  explicit EnumeratorReader(std::shared_ptr<platform::ProcessEnumerator> e) : e_(std::move(e)) {}
  std::optional<std::string> exe(Pid pid) const override { return e_->exe(pid); }
  std::optional<std::string> cwd(Pid pid) const override { return e_->cwd(pid); }
  std::optional<std::vector<std::string>> cmdline(Pid pid) const override { return e_->cmdline(pid); }

 private:
  std::shared_ptr<platform::ProcessEnumerator> e_;
};

}  // namespace

Snapshot take_snapshot(const std::shared_ptr<platform::ProcessEnumerator>& enumerator,
                       const CommandLineFilter& wanted) {
  Snapshot snap;
  auto reader = std::make_shared<EnumeratorReader>(enumerator);
  for (auto& raw : enumerator->list(wanted)) {
    ProcessInfo info;
    info.pid = raw.pid;
    info.ppid = raw.ppid.value_or(0);
    info.name = raw.name ? std::move(*raw.name) : std::string();
    info.create_time = raw.create_time.value_or(0.0);
    info.set_lazy_reader(reader);
    // When neither branch runs, the command line was tried and unreadable: the record stays marked
    // as loaded with an empty list, and no later read is made.
    if (raw.cmdline_deferred)
      info.defer_cmdline();
    else if (raw.cmdline)
      info.set_cmdline(std::move(*raw.cmdline));
    // If the walk lists a pid twice, the later record wins.
    snap.insert_or_assign(info.pid, std::move(info));
  }
  return snap;
}

Snapshot take_snapshot(const CommandLineFilter& wanted) {
  std::shared_ptr<platform::ProcessEnumerator> e = platform::make_process_enumerator();
  return take_snapshot(e, wanted);
}

}  // namespace tavrolin::detection
