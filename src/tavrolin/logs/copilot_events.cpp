/*
 * Turns lines of a Copilot session log into events and adds these up into a conversation's totals
 * and its per-day records. parse_event walks a line and hands its data object to read_data, which
 * fills the fields that the event's type calls for. Tally::add expects the events in log order:
 * messages gather in a tail, and a shutdown or checkpoint with model metrics takes the tail's
 * place. totals() is then the newest metrics plus the tail, while records() is the increases from
 * one set of metrics to the next plus the tail's records.
 */
#include "tavrolin/logs/copilot_events.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tavrolin/logs/jsonl_scan.h"

namespace tavrolin::logs::copilot_events {

namespace {

using scan::Cursor;

// Events whose lines are walked; any other line is passed over unparsed
// unless its timestamp is wanted, which every line's is.
constexpr std::string_view START = "session.start";
constexpr std::string_view RESUME = "session.resume";
constexpr std::string_view MESSAGE = "assistant.message";
constexpr std::string_view MODEL_CHANGE = "session.model_change";
constexpr std::string_view SHUTDOWN = "session.shutdown";
constexpr std::string_view CHECKPOINT = "session.usage_checkpoint";

// "auto" lets Copilot choose per request: it names no model.
bool is_model_name(const std::string& s) { return !s.empty() && s.size() <= MAX_NAME_BYTES && s != "auto"; }

// A value that is not a string gives nothing, which read_data tells apart from an empty string.
std::optional<std::string> read_text(Cursor& c) {
  std::string s;
  if (!c.read_string(s)) return std::nullopt;
  return s;
}

// A finite non-negative number (integer or not); nothing for anything else.
std::optional<double> read_amount(Cursor& c) {
  const char first = c.peek();
  if (!(first == '-' || (first >= '0' && first <= '9'))) {
    // A value of another kind still has to be consumed, or the walk over the enclosing object
    // would stop in the middle of it.
    c.skip_value(3);
    return std::nullopt;
  }
  // skip_value finds where the number ends, and from_chars must stop at exactly that place. 1.5 is
  // taken, while 1e999 is out of range for a double and gives nothing.
  const char* begin = c.pos();
  if (!c.skip_value(3)) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(begin, c.pos(), v);
  if (ec != std::errc() || end != c.pos() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// One model's object of data.modelMetrics.
ModelFigures read_model(std::string model, Cursor& c, int depth) {
  ModelFigures m;
  m.model = std::move(model);
  // Input is held apart until every key is read, because inputTokens includes both cache parts and
  // the keys may come in any order. With inputTokens 1000, cacheReadTokens 700 and
  // cacheWriteTokens 100, the input kept is 200; parts larger than the whole give 0.
  std::int64_t input = 0, cache_read = 0, cache_write = 0;
  c.for_each_member(depth, [&](std::string_view k, Cursor& v) {
    if (k == "requests") {
      v.for_each_member(depth + 1, [&](std::string_view rk, Cursor& rv) {
        if (rk == "count") m.requests = scan::read_count(rv);
        else rv.skip_value(depth + 2);
      });
    } else if (k == "usage") {
      v.for_each_member(depth + 1, [&](std::string_view uk, Cursor& uv) {
        if (uk == "inputTokens") input = scan::read_count(uv);
        else if (uk == "outputTokens") m.tokens.output = scan::read_count(uv);
        else if (uk == "cacheReadTokens") cache_read = scan::read_count(uv);
        else if (uk == "cacheWriteTokens") cache_write = scan::read_count(uv);
        else if (uk == "reasoningTokens") m.reasoning = scan::read_count(uv);
        else uv.skip_value(depth + 2);
      });
    } else {
      v.skip_value(depth + 1);
    }
  });
  // Each part is below 2^53, so the sum cannot overflow.
  m.tokens.input = std::max<std::int64_t>(0, input - cache_read - cache_write);
  m.tokens.cache_read = cache_read;
  // The log gives one cache-write count without a lifetime, so all of it is held in the 5m field.
  m.tokens.cache_write_5m = cache_write;
  return m;
}

// Keys are matched together with the event's type, so the same key in an event of another type is
// skipped. The caller must know the type before calling.
void read_data(std::string_view type, Cursor& c, Event& e, bool& data_named_model) {
  const bool cumulative = type == SHUTDOWN || type == CHECKPOINT;
  c.for_each_member(1, [&](std::string_view k, Cursor& v) {
    if (type == START && k == "selectedModel") {
      // null and "" count as absent: the event's own selectedModel may name it.
      if (v.peek() == 'n') {
        v.skip_value(2);
        return;
      }
      auto s = read_text(v);
      if (s && s->empty()) return;
      // Set even for "auto" or a value that is not a string: data has then spoken, and parse_event
      // does not fall back to the event's own selectedModel.
      data_named_model = true;
      if (s && is_model_name(*s)) e.start_model = std::move(*s);
    } else if ((type == START || type == RESUME) && k == "context") {
      v.for_each_member(2, [&](std::string_view ck, Cursor& cv) {
        if (ck == "cwd") {
          if (auto s = read_text(cv); s && !s->empty()) e.cwd = std::move(*s);
        } else {
          cv.skip_value(3);
        }
      });
    } else if (type == MESSAGE && k == "outputTokens") {
      // Not checked for range here; add_message refuses negative and oversized counts.
      e.output_tokens = v.read_int();
    } else if (type == MESSAGE && k == "requestId") {
      e.request_id = read_text(v);
    } else if ((type == MESSAGE && k == "model") || (type == MODEL_CHANGE && k == "newModel")) {
      // With "auto" the model stays unset, so a message falls back to the model in use and a model
      // change has no effect.
      if (auto s = read_text(v); s && is_model_name(*s)) e.model = std::move(*s);
    } else if (cumulative && k == "totalPremiumRequests") {
      e.premium_requests = read_amount(v);
    } else if (cumulative && k == "modelMetrics") {
      std::vector<ModelFigures> models;
      const bool is_object = v.for_each_member(2, [&](std::string_view name, Cursor& mv) {
        std::string model(name);
        // A refused entry is skipped, not treated as an error, so the models after it are still
        // read.
        if (models.size() >= MAX_MODELS || model.empty() || model.size() > MAX_NAME_BYTES || mv.peek() != '{') {
          mv.skip_value(3);
          return;
        }
        models.push_back(read_model(std::move(model), mv, 3));
      });
      // Metrics stay unset when the walk fails, and the tally then keeps its tail. An empty object
      // does set them, and so does clear the tail.
      if (is_object) e.metrics = std::move(models);
    } else if (type == CHECKPOINT && k == "modelCacheState") {
      v.for_each_element(2, [&](Cursor& item) {
        item.for_each_member(3, [&](std::string_view ik, Cursor& iv) {
          if (ik != "modelId") {
            iv.skip_value(4);
            return;
          }
          auto s = read_text(iv);
          if (s && is_model_name(*s) && e.cache_models.size() < MAX_MODELS) e.cache_models.push_back(std::move(*s));
        });
      });
    } else {
      v.skip_value(2);  // content, reasoning and tool bodies are never read
    }
  });
}

// Dates are "YYYY-MM-DD", so the record of (date, model) is found by text.
void add_to(std::vector<Record>& records, const std::string& date, const std::string& model, const TokenCounts& t,
            double premium) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const Record& r) { return r.date == date && r.model == model; });
  if (it == records.end()) {
    records.push_back(Record{date, model, t});
    records.back().premium_requests = premium;
    return;
  }
  it->tokens.input += t.input;
  it->tokens.output += t.output;
  it->tokens.cache_read += t.cache_read;
  it->tokens.cache_write_5m += t.cache_write_5m;
  it->premium_requests += premium;
}

// Returns how far `now` exceeds the highest value counted so far, and raises that mark but never
// lowers it. Successive values 100, 150, 120, 170 give 100, 50, 0 and 20, so a figure that falls
// and climbs again is not counted twice.
std::int64_t more(std::int64_t now, std::int64_t& counted) {
  const std::int64_t d = std::max<std::int64_t>(0, now - counted);
  counted = std::max(counted, now);
  return d;
}

}  // namespace

// Gives nothing when the line does not scan as an object. An object without a type still gives an
// event, whose timestamp the tally uses.
std::optional<Event> parse_event(std::string_view line) {
  Event e;
  std::optional<std::string> top_model;
  bool data_named_model = false;
  // The type comes first in what Copilot writes, but keys may come in any
  // order: data is read once the type is known, else kept aside and read after.
  std::optional<std::string_view> data_text;
  bool ok = scan::parse_object_line(line, [&](std::string_view k, Cursor& c) {
    if (k == "type") {
      if (auto s = read_text(c)) e.type = std::move(*s);
    } else if (k == "timestamp") {
      e.timestamp = read_text(c);
    } else if (k == "selectedModel") {
      top_model = read_text(c);
    } else if (k == "data") {
      if (c.peek() != '{') {
        c.skip_value(1);
        return;
      }
      const char* begin = c.pos();
      if (!e.type.empty()) {
        read_data(e.type, c, e, data_named_model);
        return;
      }
      // Only a view into `line` is kept, which is enough because it is read before this function
      // returns.
      if (c.skip_value(1)) data_text = std::string_view(begin, static_cast<std::size_t>(c.pos() - begin));
    } else {
      c.skip_value(1);
    }
  });
  if (!ok) return std::nullopt;
  // Without a type there is no telling which fields matter, so data kept aside is then dropped.
  if (data_text && !e.type.empty()) {
    Cursor c(*data_text);
    read_data(e.type, c, e, data_named_model);
  }
  // Decided after the whole line is read, since selectedModel may stand before or after data.
  if (e.type == START && !data_named_model && top_model && is_model_name(*top_model)) e.start_model = top_model;
  return e;
}

void Tally::note_model(const std::string& name) {
  if (name.empty() || models_.size() >= MAX_MODELS) return;
  if (std::find(models_.begin(), models_.end(), name) == models_.end()) models_.push_back(name);
}

void Tally::add(const Event& e) {
  if (e.timestamp) {
    // Every event moves these bounds, whatever its type. The comparison is of text, so it follows
    // time only while the timestamps share one format and zone.
    if (!first_ts_ || *e.timestamp < *first_ts_) first_ts_ = e.timestamp;
    if (!last_ts_ || *e.timestamp > *last_ts_) last_ts_ = e.timestamp;
  }
  if (e.type == START) {
    if (!start_seen_ && e.start_model) {
      // The first start that names a model sets it; a resume's start does not.
      start_seen_ = true;
      // A model change that came before this start stays in force; the start's model is then only
      // added to the list.
      if (current_model_.empty()) current_model_ = *e.start_model;
      note_model(*e.start_model);
    }
    if (e.cwd) cwd_ = e.cwd;
  } else if (e.type == RESUME) {
    if (e.cwd) cwd_ = e.cwd;
  } else if (e.type == MODEL_CHANGE) {
    if (e.model) {
      current_model_ = *e.model;
      note_model(*e.model);
    }
  } else if (e.type == MESSAGE) {
    add_message(e);
  } else if (e.type == SHUTDOWN || e.type == CHECKPOINT) {
    add_cumulative(e);
  }
}

void Tally::add_message(const Event& e) {
  if (e.model) note_model(*e.model);
  const std::string& model = e.model ? *e.model : current_model_;
  // Comes before the token checks, so a request counts in the totals even when its message has no
  // usable output count or date.
  if (e.request_id && tail_request_ids_.size() < MAX_REQUEST_IDS) tail_request_ids_.insert(*e.request_id);
  if (!e.output_tokens || *e.output_tokens < 0 || *e.output_tokens > scan::MAX_COUNT) return;
  // Both terms are at most MAX_COUNT, so the sum cannot overflow before it is capped.
  tail_output_ = std::min(tail_output_ + *e.output_tokens, scan::MAX_COUNT);
  auto date = e.timestamp ? timestamp_local_date(*e.timestamp) : std::nullopt;
  if (!date) return;
  if (e.request_id) {
    if (seen_request_ids_.count(*e.request_id)) return;  // a request's later messages repeat it
    // Unlike tail_request_ids_, this set is not cleared by add_cumulative, so a message that
    // repeats a request from before a checkpoint makes no second record.
    if (seen_request_ids_.size() < MAX_REQUEST_IDS) seen_request_ids_.insert(*e.request_id);
  }
  TokenCounts t;
  t.output = *e.output_tokens;
  tail_records_.push_back(Record{std::move(*date), model, t});
}

void Tally::add_cumulative(const Event& e) {
  for (const auto& m : e.cache_models) note_model(m);
  auto date = e.timestamp ? timestamp_local_date(*e.timestamp) : std::nullopt;
  if (date) last_date_ = date;
  // A record without a readable time counts on the day of the record before it.
  const std::optional<std::string>& day = date ? date : last_date_;

  if (e.premium_requests) {
    premium_ = e.premium_requests;
    // Only a rise above the highest figure counted makes a record, under an empty model name as
    // the log names none. Reports of 2, 5, 3 and 6 add 2, 3, nothing and 1, while premium_ holds
    // the latest report as it stands.
    const double before = premium_counted_.value_or(0.0);
    if (*e.premium_requests > before) {
      if (day) add_to(cumulative_records_, *day, "", TokenCounts{}, *e.premium_requests - before);
      premium_counted_ = e.premium_requests;
    } else if (!premium_counted_) {
      premium_counted_ = e.premium_requests;
    }
  }
  // Without metrics nothing has replaced the messages' figures, so the tail must stay.
  if (!e.metrics) return;

  have_metrics_ = true;
  // totals() reads this latest set as it is; counted_ keeps the highest figures per model, against
  // which the records' increases are measured.
  newest_ = *e.metrics;
  for (const ModelFigures& m : newest_) {
    note_model(m.model);
    auto it = std::find_if(counted_.begin(), counted_.end(), [&](const ModelFigures& c) { return c.model == m.model; });
    if (it == counted_.end()) {
      if (counted_.size() >= MAX_MODELS) continue;
      // A new model starts from zeros, so its whole first figure counts as an increase.
      counted_.push_back(ModelFigures{m.model, {}, 0, 0});
      // Looked up afresh because push_back may have moved the elements and left the old iterator
      // invalid.
      it = counted_.end() - 1;
    }
    TokenCounts d;
    // Each kind of token has its own mark. Input of 500 on one day and 800 on the next gives
    // records of 500 and 300.
    d.input = more(m.tokens.input, it->tokens.input);
    d.output = more(m.tokens.output, it->tokens.output);
    d.cache_read = more(m.tokens.cache_read, it->tokens.cache_read);
    d.cache_write_5m = more(m.tokens.cache_write_5m, it->tokens.cache_write_5m);
    // Premium requests were already added above, so 0.0 keeps them from counting again under a
    // model.
    if (day && d.input + d.output + d.cache_read + d.cache_write_5m > 0) add_to(cumulative_records_, *day, m.model, d, 0.0);
  }
  // The messages so far are in this record.
  tail_output_ = 0;
  tail_request_ids_.clear();
  tail_records_.clear();
}

// Metrics of 900 output tokens and 4 requests, followed by messages of 50 and 30 with different
// request ids, give 980 and 6. Before any metrics the tail alone supplies output and requests, and
// the other token counts stay at their defaults.
Tally::Totals Tally::totals() const {
  Totals t;
  if (have_metrics_) {
    for (const ModelFigures& m : newest_) {
      t.tokens.input += m.tokens.input;
      t.tokens.output += m.tokens.output;
      t.tokens.cache_read += m.tokens.cache_read;
      t.tokens.cache_write_5m += m.tokens.cache_write_5m;
      t.reasoning += m.reasoning;
      t.requests += m.requests;
    }
  }
  t.tokens.output += tail_output_;
  t.requests += static_cast<std::int64_t>(tail_request_ids_.size());
  t.premium_requests = premium_;
  t.models = models_;
  t.cwd = cwd_;
  t.first_timestamp = first_ts_;
  t.last_timestamp = last_ts_;
  return t;
}

// An estimate from element counts with flat allowances, so that no text has to be measured.
std::size_t Tally::memory() const {
  constexpr std::size_t per_id = 96, per_record = sizeof(Record) + 48;
  return (cumulative_records_.size() + tail_records_.size()) * per_record +
         (tail_request_ids_.size() + seen_request_ids_.size()) * per_id +
         (newest_.size() + counted_.size() + models_.size()) * (sizeof(ModelFigures) + 32) + sizeof(Tally);
}

// The two parts do not overlap, because metrics clear the tail as they are counted. Tail records
// are not merged, so a date and model can occur more than once.
std::vector<Record> Tally::records() const {
  std::vector<Record> out = cumulative_records_;
  out.insert(out.end(), tail_records_.begin(), tail_records_.end());
  return out;
}

}  // namespace tavrolin::logs::copilot_events
