// What Copilot's events.jsonl says about usage, read one event at a time, and
// the one rule both Copilot readers (the usage entry and the day slicer's
// records) take their figures from.
//
// Copilot writes two kinds of figures:
// - cumulative records: "session.shutdown" (and a "session.usage_checkpoint"
//   that carries them) hold data.modelMetrics, per model the session's
//   requests and tokens so far, and data.totalPremiumRequests, Copilot's own
//   billing unit. A resumed session's later shutdown holds the earlier run
//   too, so records are never added up: each one counts only what it holds
//   beyond the records before it, on its own day.
// - per-message figures: "assistant.message" data.outputTokens (the only
//   figure older versions wrote), counted only for messages after the newest
//   cumulative record, which already holds the ones before it.
//
// A model's "inputTokens" holds all its input; the fresh part is what is left
// after its cache reads and writes. Its "reasoningTokens" are part of its
// output. Only names, counts, the working folder and timestamps are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs::copilot_events {

// Bounds on what one file can make a reader hold.
inline constexpr std::size_t MAX_MODELS = 64;            // per record, and names kept per file
inline constexpr std::size_t MAX_NAME_BYTES = 256;       // a longer model name is not a name
inline constexpr std::size_t MAX_REQUEST_IDS = 1u << 16;  // past this, ids are no longer told apart

struct ModelFigures {
  std::string model;
  TokenCounts tokens;  // input (fresh), output, cache_read, cache_write_5m (lifetime unrecorded)
  std::int64_t reasoning = 0;  // part of output
  std::int64_t requests = 0;
  friend bool operator==(const ModelFigures&, const ModelFigures&) = default;
};

// One line, as far as usage goes.
struct Event {
  std::string type;  // empty when not text
  std::optional<std::string> timestamp;
  std::optional<std::string> start_model;    // session.start: the model it names
  std::optional<std::string> cwd;            // session.start / session.resume: data.context.cwd
  std::optional<std::int64_t> output_tokens;  // assistant.message
  std::optional<std::string> request_id;
  std::optional<std::string> model;  // assistant.message data.model, session.model_change data.newModel
  std::optional<double> premium_requests;          // data.totalPremiumRequests
  std::optional<std::vector<ModelFigures>> metrics;  // data.modelMetrics, when an object
  std::vector<std::string> cache_models;           // checkpoint data.modelCacheState[].modelId
};

// The event of one line; nothing for a line that is not one well-formed
// object. Message bodies are skipped without being kept.
std::optional<Event> parse_event(std::string_view line);

// A conversation's figures, fed its events in file order.
class Tally {
 public:
  void add(const Event& e);

  // What the conversation used over its lifetime.
  struct Totals {
    TokenCounts tokens;
    std::int64_t reasoning = 0;
    std::int64_t requests = 0;
    std::optional<double> premium_requests;  // nothing when no record gives it
    std::vector<std::string> models;         // in the order they first appear
    std::optional<std::string> cwd;
    std::optional<std::string> first_timestamp, last_timestamp;  // text order
  };
  Totals totals() const;

  // The same figures by local day: one record per (day, model) a cumulative
  // record adds to, then one per message after the newest such record.
  std::vector<Record> records() const;

  // Bytes held, roughly.
  std::size_t memory() const;

 private:
  void note_model(const std::string& name);
  void add_cumulative(const Event& e);
  void add_message(const Event& e);

  std::string current_model_;
  bool start_seen_ = false;
  std::vector<std::string> models_;
  std::optional<std::string> cwd_;
  std::optional<std::string> first_ts_, last_ts_, last_date_;

  bool have_metrics_ = false;
  std::vector<ModelFigures> newest_;  // the newest cumulative record's figures
  std::vector<ModelFigures> counted_;  // per model and kind the most any record held
  std::vector<Record> cumulative_records_;
  std::optional<double> premium_, premium_counted_;

  // Messages after the newest cumulative record.
  std::int64_t tail_output_ = 0;
  std::unordered_set<std::string> tail_request_ids_;
  std::vector<Record> tail_records_;
  std::unordered_set<std::string> seen_request_ids_;  // a request's first message counts
};

}  // namespace tavrolin::logs::copilot_events
