/*
 * Keeps per-day token figures of conversations in SQLite and reads them back with their figures by
 * model. Both replace methods open a transaction and call replace_locked, which decides whether a
 * reading may replace what is stored, then swaps the day rows and the split rows. The two record
 * queries select from conversation_days and attach the splits through with_splits. Methods that
 * touch the database take lock_ themselves, except replace_locked, which needs it held already,
 * and progress(), which takes it through state(). The history_state table holds plain key and
 * value texts, among them the three progress values.
 */
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/records/model_tables.h"
#include "tavrolin/records/sqlite_statement.h"

#include <sqlite3.h>

#include <charconv>
#include <string_view>

#include "tavrolin/util/time.h"

namespace tavrolin::records {

using detail::add_column;
using detail::exec;
using detail::open_connection;
using detail::Statement;
using detail::Transaction;

namespace {

// The order is a contract: read_record reads these as columns 0 to 16, and the insert in
// replace_locked binds them as parameters 1 to 17, with read_at added as the 18th. A column added
// or moved here must move in both.
constexpr const char* kColumns =
    "tool, conversation_id, day, tokens_input, tokens_output, tokens_cache_read, tokens_cache_creation, "
    "tokens_total, cost_usd, unpriced, models, repo, surface, first_activity, last_activity, source, live";

// Reads by position, one less than the insert's parameter number: cost_usd is bound as 9 and read
// as 8. Columns whose field is optional keep NULL apart from a value, while a NULL surface becomes
// "cli".
LedgerRecord read_record(const Statement& st) {
  LedgerRecord r;
  r.tool = st.text(0).value_or("");
  r.conversation_id = st.text(1).value_or("");
  r.day = st.text(2).value_or("");
  r.tokens_input = st.integer(3);
  r.tokens_output = st.integer(4);
  r.tokens_cache_read = st.integer(5);
  r.tokens_cache_creation = st.integer(6);
  r.tokens_total = st.integer(7);
  r.cost_usd = st.real(8);
  r.unpriced = st.integer(9) != 0;
  r.models = st.text(10);
  r.repo = st.text(11);
  r.surface = st.text(12).value_or("cli");
  r.first_activity = st.text(13);
  r.last_activity = st.text(14);
  r.source = st.text(15).value_or("");
  r.live = st.integer(16) != 0;
  return r;
}

std::vector<LedgerRecord> all_records(Statement& st) {
  std::vector<LedgerRecord> out;
  while (st.step()) out.push_back(read_record(st));
  return out;
}

// The records with their splits of the days [since, until).
std::vector<LedgerRecord> with_splits(sqlite3* db, std::vector<LedgerRecord> records, const std::string& since,
                                      const std::string& until) {
  if (records.empty()) return records;
  // One query fetches the splits of the whole range, then each record looks up its own by (tool,
  // conversation, day). A record without stored parts keeps an empty split.
  auto splits = read_conversation_splits(db, since, until);
  for (LedgerRecord& r : records)
    if (auto it = splits.find({r.tool, r.conversation_id, r.day}); it != splits.end()) r.model_split = it->second;
  return records;
}

}  // namespace

// The order matters: the table must exist before a column can be added to it. CREATE TABLE IF NOT
// EXISTS leaves an older table as it is, so the live column needs its own step.
ConversationLedger::ConversationLedger(const std::string& db_path)
    : db_(open_connection(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, [](sqlite3* db) {
        exec(db, LEDGER_SCHEMA_SQL.c_str());
        add_column(db, LEDGER_LIVE_COLUMN_SQL);
        exec(db, MODEL_TABLES_SQL.c_str());
      })) {}

bool ConversationLedger::replace_locked(const std::string& tool, const std::string& conversation_id,
                                        const std::vector<LedgerRecord>& records) {
  // Without this return an empty reading of a conversation with no counted tokens would go on to
  // the DELETE and remove its rows.
  if (records.empty()) return false;
  std::int64_t fresh = 0;
  for (const LedgerRecord& r : records) fresh += r.tokens_total;
  // The first record's flag stands for the whole reading: the insert below writes it to every row,
  // whatever the other records say.
  const bool live = records.front().live;
  {
    // An aggregate without GROUP BY gives one row even when nothing matches; the sum is then -1,
    // so a first reading of 0 tokens still passes. With 500 tokens stored, a reading of 400 is
    // refused if it is live or the stored rows are not; a reading that is not live replaces live
    // rows even with 400. A reading of exactly 500 is written, as the comparison is strict.
    Statement st(db_.get(),
                 "SELECT coalesce(sum(tokens_total), -1), coalesce(max(live), 0) FROM conversation_days "
                 "WHERE tool = ? AND conversation_id = ?");
    st.bind(1, tool).bind(2, conversation_id);
    // A log that shrank lowers nothing; the tool's reading replaces live figures.
    if (st.step() && fresh < st.integer(0) && (live || st.integer(1) == 0)) return false;
  }
  {
    // All days go, not just those in the new reading. Cut in another time zone the same tokens may
    // fall on other days, and a day left behind would be counted twice.
    Statement del(db_.get(), "DELETE FROM conversation_days WHERE tool = ? AND conversation_id = ?");
    del.bind(1, tool).bind(2, conversation_id);
    del.step();
  }
  // Taken once, so that all rows of this reading carry the same time; version() takes the latest
  // of these.
  const std::string read_at = util::format_utc_iso(util::now_micros());
  Statement ins(db_.get(), std::string("INSERT OR REPLACE INTO conversation_days (") + kColumns +
                               ", read_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // The key comes from the arguments, not from the record's own tool and conversation_id, so the
  // rows match what the DELETE cleared. SQLite refuses to bind to a statement that has been
  // stepped and not reset, hence the reset first.
  for (const LedgerRecord& r : records) {
    ins.reset();
    ins.bind(1, tool).bind(2, conversation_id).bind(3, r.day);
    ins.bind(4, r.tokens_input).bind(5, r.tokens_output).bind(6, r.tokens_cache_read);
    ins.bind(7, r.tokens_cache_creation).bind(8, r.tokens_total).bind(9, r.cost_usd);
    ins.bind(10, std::int64_t{r.unpriced ? 1 : 0}).bind(11, r.models).bind(12, r.repo).bind(13, r.surface);
    ins.bind(14, r.first_activity).bind(15, r.last_activity).bind(16, r.source);
    ins.bind(17, std::int64_t{live ? 1 : 0}).bind(18, read_at);
    ins.step();
  }
  // Days without a split get no entry. The write below is made even with an empty map, because it
  // also deletes the parts of the previous reading.
  std::map<std::string, ModelSplit> splits;
  for (const LedgerRecord& r : records)
    if (!r.model_split.empty()) add_split(splits[r.day], r.model_split);
  write_conversation_splits(db_.get(), tool, conversation_id, splits);
  return true;
}

// The DELETE, the inserts and the split rows are committed together. A refused reading commits
// too, having changed nothing.
bool ConversationLedger::replace_conversation(const std::string& tool, const std::string& conversation_id,
                                              const std::vector<LedgerRecord>& records) {
  std::lock_guard<std::mutex> guard(lock_);
  Transaction tx(db_.get());
  const bool written = replace_locked(tool, conversation_id, records);
  tx.commit();
  return written;
}

// Counts the conversations written, not their rows. A refused batch is skipped without stopping
// the rest, and a second batch for the same conversation is measured against the rows the first
// one just wrote.
std::int64_t ConversationLedger::replace_conversations(const std::vector<Batch>& batches) {
  std::lock_guard<std::mutex> guard(lock_);
  Transaction tx(db_.get());
  std::int64_t written = 0;
  for (const Batch& b : batches)
    if (replace_locked(b.tool, b.conversation_id, b.records)) ++written;
  tx.commit();
  return written;
}

std::vector<LedgerRecord> ConversationLedger::records_for_day(const std::string& day) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_.get(), std::string("SELECT ") + kColumns +
                              " FROM conversation_days WHERE day = ? ORDER BY tool, first_activity, conversation_id");
  st.bind(1, day);
  // The day after, as text: a day's text sorts before every longer one it begins.
  return with_splits(db_.get(), all_records(st), day, day + "~");
}

std::vector<LedgerRecord> ConversationLedger::records_between(const std::string& since, const std::string& until) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_.get(), std::string("SELECT ") + kColumns +
                              " FROM conversation_days WHERE day >= ? AND day < ? ORDER BY day, tool, first_activity");
  // Days compare as text, and the same bounds go to the split query so that it covers the same
  // days as the records.
  st.bind(1, since).bind(2, until);
  return with_splits(db_.get(), all_records(st), since, until);
}

// HAVING judges the whole group: a single live row leaves out the conversation entirely, where a
// WHERE on live would return a partial sum.
std::map<std::pair<std::string, std::string>, std::int64_t> ConversationLedger::conversation_totals() {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_.get(),
               "SELECT tool, conversation_id, sum(tokens_total) FROM conversation_days GROUP BY tool, conversation_id "
               "HAVING max(live) = 0");
  std::map<std::pair<std::string, std::string>, std::int64_t> out;
  while (st.step()) out[{st.text(0).value_or(""), st.text(1).value_or("")}] = st.integer(2);
  return out;
}

// Joins the row count and the latest read_at, so an empty table gives "0/".
std::string ConversationLedger::version() {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_.get(), "SELECT count(*), coalesce(max(read_at), '') FROM conversation_days");
  if (!st.step()) return "";
  return std::to_string(st.integer(0)) + "/" + st.text(1).value_or("");
}

std::optional<std::string> ConversationLedger::state(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_.get(), "SELECT value FROM history_state WHERE key = ?");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void ConversationLedger::set_state(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_.get(), "INSERT OR REPLACE INTO history_state (key, value) VALUES (?, ?)");
  st.bind(1, key).bind(2, value);
  st.step();
}

// Must not take lock_ here: state() locks it for each key, and a std::mutex cannot be locked again
// by the thread that holds it.
HistoryProgress ConversationLedger::progress() {
  HistoryProgress p;
  auto number = [this](const char* key) -> std::int64_t {
    const auto text = state(key);
    if (!text) return 0;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    // The whole text has to be a number. "12x" stops before the x and gives 0, as do an empty text
    // and a number too large for 64 bits.
    return ec == std::errc() && end == text->data() + text->size() ? n : 0;
  };
  p.read = number("progress_read");
  p.total = number("progress_total");
  p.running = state("progress_running") == "1";
  return p;
}

// Stores the three values as the texts progress() parses, with "1" as the only text it takes for
// running, and commits them together.
void ConversationLedger::set_progress(const HistoryProgress& progress) {
  std::lock_guard<std::mutex> guard(lock_);
  Transaction tx(db_.get());
  Statement st(db_.get(), "INSERT OR REPLACE INTO history_state (key, value) VALUES (?, ?)");
  const std::pair<const char*, std::string> values[] = {{"progress_read", std::to_string(progress.read)},
                                                        {"progress_total", std::to_string(progress.total)},
                                                        {"progress_running", progress.running ? "1" : "0"}};
  for (const auto& [key, value] : values) {
    st.reset();
    st.bind(1, std::string(key)).bind(2, value);
    st.step();
  }
  tx.commit();
}

}  // namespace tavrolin::records
