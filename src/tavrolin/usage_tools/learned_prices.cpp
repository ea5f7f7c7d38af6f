/*
 * Works out per-token prices from the costs a usage tool reports, and keeps the ones that
 * reproduce those costs. An answer passes through price_rows, which makes one row per conversation
 * and model; learn adds these to the rows kept for each model and solves again for the models that
 * got new ones. solve_prices first fits one scale to a fixed price shape, then tries a correction
 * per token kind. One mutex guards the models and the sequence counter, and changed prices are
 * handed to the persist callback after it is released.
 */
#include "tavrolin/usage_tools/learned_prices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include "tavrolin/util/fs.h"

namespace tavrolin::usage_tools {

using records::KindPrices;
using records::TokenFigure;
using records::LearnedPrice;

namespace {

// The order is input, output, cache reads, 5-minute writes, one-hour writes; the shapes, kinds()
// and to_prices() all rely on it.
constexpr std::size_t KINDS = 5;
using Vec = std::array<double, KINDS>;

// The shape of the providers' lists (kinds relative to input): the starting
// point. Claude's is exact for every model below its long-context tier; the
// GPT-5 models Codex runs list output at 8 and cached input at a tenth of
// input, and newer ones differ: rows correct the kinds they tell.
constexpr Vec kClaudeShape = {1.0, 5.0, 0.1, 1.25, 2.0};
constexpr Vec kCodexShape = {1.0, 8.0, 0.1, 1.25, 2.0};

// Any tool other than "codex" starts from Claude's shape.
const Vec& shape_of(std::string_view tool) { return tool == "codex" ? kCodexShape : kClaudeShape; }

// A pivot below this (of columns scaled to length 1) is a kind the rows do not
// tell apart from the others: it keeps the shape's price.
constexpr double kMinPivot = 1e-6;

// Thoughts join output here, so fitting and cost_at bill them alike.
Vec kinds(const records::TokenCounts& t) {
  return {double(t.input), double(t.output + t.thoughts), double(t.cache_read), double(t.cache_write_5m),
          double(t.cache_write_1h)};
}

KindPrices to_prices(const Vec& v) { return {v[0], v[1], v[2], v[3], v[4]}; }

double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t k = 0; k < KINDS; ++k) s += a[k] * b[k];
  return s;
}

// Divides by each row's cost, so rows must have a positive one; solve_prices filters them
// beforehand.
double max_error(const std::vector<std::pair<Vec, double>>& rows, const Vec& prices) {
  double worst = 0;
  for (const auto& [x, c] : rows) worst = std::max(worst, std::abs(dot(x, prices) - c) / c);
  return worst;
}

// Least squares of `rhs` on the columns `active` of `cols` (each of length 1)
// by Cholesky of the normal equations; a column whose pivot is too small is
// dropped and the rest solved again. Gives a coefficient per column (0 for
// dropped ones).
Vec least_squares(const std::vector<Vec>& cols_by_row, const std::vector<double>& rhs, std::vector<std::size_t> active) {
  // Each retry has one column fewer, so the loop ends, at the latest with no columns and an
  // all-zero answer.
  for (;;) {
    const std::size_t n = active.size();
    if (n == 0) return Vec{};
    // `m` holds the products of the columns with each other and `b` their products with `rhs`.
    // With columns of length 1 the diagonal of `m` starts at about 1, which gives the pivot limit
    // the same meaning for every kind.
    std::vector<double> m(n * n, 0.0), b(n, 0.0);
    for (std::size_t i = 0; i < cols_by_row.size(); ++i)
      for (std::size_t a = 0; a < n; ++a) {
        b[a] += cols_by_row[i][active[a]] * rhs[i];
        for (std::size_t c = 0; c < n; ++c) m[a * n + c] += cols_by_row[i][active[a]] * cols_by_row[i][active[c]];
      }
    // In-place Cholesky: m = L L^T.
    std::optional<std::size_t> weak;
    for (std::size_t j = 0; j < n && !weak; ++j) {
      // What remains of the pivot is the part of this column that the earlier ones do not explain.
      // Two proportional columns leave 1 - 1 x 1 = 0, so the later of them is dropped.
      double d = m[j * n + j];
      for (std::size_t k = 0; k < j; ++k) d -= m[j * n + k] * m[j * n + k];
      // Written as a negation so that a NaN pivot is also dropped and never reaches the square
      // root.
      if (!(d > kMinPivot)) {
        weak = j;
        break;
      }
      const double l = std::sqrt(d);
      m[j * n + j] = l;
      for (std::size_t i = j + 1; i < n; ++i) {
        double s = m[i * n + j];
        for (std::size_t k = 0; k < j; ++k) s -= m[i * n + k] * m[j * n + k];
        m[i * n + j] = s / l;
      }
    }
    if (weak) {
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(*weak));
      continue;
    }
    // Solves L y = b from the top row down.
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
      double s = b[i];
      for (std::size_t k = 0; k < i; ++k) s -= m[i * n + k] * y[k];
      y[i] = s / m[i * n + i];
    }
    // Solves L^T x = y from the bottom up, overwriting `y` with the answer.
    for (std::size_t i = n; i-- > 0;) {
      double s = y[i];
      for (std::size_t k = i + 1; k < n; ++k) s -= m[k * n + i] * y[k];
      y[i] = s / m[i * n + i];
    }
    Vec out{};
    // Puts each coefficient back at its kind's own index, as `active` may have gaps.
    for (std::size_t a = 0; a < n; ++a) out[active[a]] = y[a];
    return out;
  }
}

// Missing, non-finite and non-positive figures become 0; others are rounded to whole tokens.
std::int64_t count(const std::optional<double>& v) {
  return v && std::isfinite(*v) && *v > 0 ? static_cast<std::int64_t>(std::llround(*v)) : 0;
}

}  // namespace

double cost_at(const records::TokenCounts& t, const KindPrices& p) {
  return dot(kinds(t), {p.input, p.output, p.cache_read, p.cache_write_5m, p.cache_write_1h});
}

std::optional<SolvedPrices> solve_prices(const std::vector<PriceRow>& given, std::string_view tool) {
  const Vec& kShape = shape_of(tool);
  std::vector<std::pair<Vec, double>> rows;
  for (const PriceRow& r : given) {
    const Vec x = kinds(r.tokens);
    // Both figures are divided by or into later, so rows without positive cost or without tokens
    // stay out.
    if (std::isfinite(r.cost) && r.cost > 0 && dot(x, kShape) > 0) rows.emplace_back(x, r.cost);
  }
  if (rows.empty()) return std::nullopt;
  // Each row weighs by its relative error: a small conversation's cost counts
  // as much as a large one's.
  double num = 0, den = 0;
  // Finds the scale s that minimises the sum of (s x a - 1)^2, which is sum(a) / sum(a^2). One
  // Claude row of 1000 input and 200 output tokens weighs 1000 + 5 x 200 = 2000; at a cost of
  // 0.006 the scale is 0.000003 per input token, and output comes to 0.000015.
  for (const auto& [x, c] : rows) {
    const double a = dot(x, kShape) / c;
    num += a;
    den += a * a;
  }
  Vec shaped{};
  for (std::size_t k = 0; k < KINDS; ++k) shaped[k] = kShape[k] * num / den;
  SolvedPrices best{to_prices(shaped), max_error(rows, shaped)};
  // A single row cannot tell the kinds apart, and a fit this close leaves nothing to correct.
  if (best.max_error <= 1e-12 || rows.size() < 2) return best;

  // What the shape leaves, per kind where the rows tell that kind.
  std::vector<Vec> cols(rows.size());
  std::vector<double> rhs(rows.size());
  Vec norm{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [x, c] = rows[i];
    // Remainder and columns are both divided by the row's cost, which keeps the weighting by
    // relative error used for the scale.
    rhs[i] = (c - dot(x, shaped)) / c;
    for (std::size_t k = 0; k < KINDS; ++k) {
      cols[i][k] = x[k] / c;
      norm[k] += cols[i][k] * cols[i][k];
    }
  }
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < KINDS; ++k)
    if (norm[k] > 0) {
      norm[k] = std::sqrt(norm[k]);
      active.push_back(k);
    }
  for (auto& row : cols)
    for (std::size_t k : active) row[k] /= norm[k];
  const Vec delta = least_squares(cols, rhs, active);
  Vec corrected = shaped;
  // The solve ran on scaled columns, so dividing by the norm turns its coefficient back into a
  // price per token.
  for (std::size_t k : active) corrected[k] += delta[k] / norm[k];
  const double err = max_error(rows, corrected);
  // Least squares lowers the sum of squares, not the worst row, so the correction can raise the
  // largest error; it is taken only when it lowers it.
  if (err < best.max_error) best = {to_prices(corrected), err};
  return best;
}

std::map<std::pair<std::string, std::string>, PriceRow> price_rows(const records::UsageEntries& entries,
                                                                  const ConversationTokens& reader) {
  std::map<std::pair<std::string, std::string>, PriceRow> out;
  for (const records::UsageEntry& e : entries) {
    if (!e.id) continue;
    const auto sums = reader.find(*e.id);
    auto add = [&](const std::string& model, const records::ReportedCounts& c, const std::optional<double>& cost) {
      // A cost of zero passes here and is left out later by solve_prices.
      if (model.empty() || !cost || !std::isfinite(*cost)) return;
      PriceRow row;
      row.cost = *cost;
      row.tokens.input = count(c.tokens[TokenFigure::Input]);
      row.tokens.output = count(c.tokens[TokenFigure::Output]);
      row.tokens.cache_read = count(c.tokens[TokenFigure::CacheRead]);
      const std::int64_t writes = count(c.tokens[TokenFigure::CacheCreation]);
      if (writes > 0) {
        // The tool gives one figure for both lifetimes: split as the reader read them.
        if (sums == reader.end()) return;
        const auto m = sums->second.find(model);
        if (m == sums->second.end() || m->second.cache_write() <= 0) return;
        // If the reader saw 300 one-hour writes out of 400, the share is 0.75, and 1000 reported
        // writes become 750 one-hour and 250 five-minute. Taking the second by subtraction keeps
        // the total exact after rounding.
        const double share = double(m->second.cache_write_1h) / double(m->second.cache_write());
        row.tokens.cache_write_1h = std::llround(double(writes) * share);
        row.tokens.cache_write_5m = writes - row.tokens.cache_write_1h;
      }
      // A repeated conversation and model in one answer keeps the last row.
      out[{*e.id, model}] = row;
    };
    // The entry's own totals serve only when it names a single model; with several and no
    // breakdown, the cost cannot be divided among them.
    if (!e.breakdowns.empty()) {
      for (const records::ModelBreakdown& b : e.breakdowns) add(b.model_name, b.counts, b.cost);
    } else if (e.model_names.size() == 1) {
      add(e.model_names.front(), e.counts, e.cost_to_apportion);
    }
  }
  return out;
}

LearnedPrices::LearnedPrices(Persist persist) : persist_(std::move(persist)) {}

void LearnedPrices::load(const std::vector<LearnedPrice>& known) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the prices are set; `named` stays as it was, which is why named() also accepts a model
  // with learned prices.
  for (const LearnedPrice& p : known) models_[{p.tool, p.model}].learned = p;
}

void LearnedPrices::learn(const std::string& tool, const records::UsageEntries& entries, const ConversationTokens& reader) {
  std::vector<LearnedPrice> changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, bool> touched;
    for (const records::UsageEntry& e : entries) {
      // Names are marked before any row is judged, so a model whose rows are all left out still
      // counts as named.
      for (const std::string& name : e.model_names) models_[{tool, name}].named = true;
      for (const records::ModelBreakdown& b : e.breakdowns) models_[{tool, b.model_name}].named = true;
    }
    for (auto& [key, row] : price_rows(entries, reader)) {
      Model& m = models_[{tool, key.second}];
      // A conversation seen again replaces its old row and takes a new sequence number, which
      // makes it the newest.
      m.rows[key.first] = {++seen_, row};
      touched[key.second] = true;
      // Rows come in one at a time, so removing the one with the lowest number is enough to return
      // to the limit.
      if (m.rows.size() > MAX_PRICE_ROWS) {
        auto oldest = std::min_element(m.rows.begin(), m.rows.end(), [](const auto& a, const auto& b) {
          return a.second.first < b.second.first;
        });
        m.rows.erase(oldest);
      }
    }
    for (const auto& [model, _] : touched) {
      Model& m = models_[{tool, model}];
      std::vector<PriceRow> rows;
      for (const auto& [id, seen_row] : m.rows) rows.push_back(seen_row.second);
      const auto solved = solve_prices(rows, tool);
      // The rows are kept although the prices go, so a later answer can bring the model back.
      if (!solved || solved->max_error > MAX_PRICE_ERROR) {
        m.learned.reset();  // not linear in what the rows show: ask the tool
        continue;
      }
      const LearnedPrice fresh{tool, model, solved->prices, static_cast<std::int64_t>(rows.size())};
      // A relative tolerance keeps rounding noise from causing a save at each answer; two zero
      // prices count as equal.
      auto moved = [&](double a, double b) { return std::abs(a - b) > 1e-9 * std::max(std::abs(a), std::abs(b)); };
      const bool differs = !m.learned || moved(m.learned->prices.input, fresh.prices.input) ||
                           moved(m.learned->prices.output, fresh.prices.output) ||
                           moved(m.learned->prices.cache_read, fresh.prices.cache_read) ||
                           moved(m.learned->prices.cache_write_5m, fresh.prices.cache_write_5m) ||
                           moved(m.learned->prices.cache_write_1h, fresh.prices.cache_write_1h);
      // Stored even when the prices have not moved, so the row count in memory stays current.
      m.learned = fresh;
      if (differs) changed.push_back(fresh);
    }
  }
  // Called after the lock is released: a slow save does not block readers, and a callback that
  // asks for prices does not deadlock.
  if (persist_)
    for (const LearnedPrice& p : changed) {
      try {
        persist_(p);
      } catch (const std::exception&) {
        // Not kept this time: the next change tries again; the prices hold in memory.
      }
    }
}

std::optional<KindPrices> LearnedPrices::prices(const std::string& tool, const std::string& model) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = models_.find({tool, model});
  if (it == models_.end() || !it->second.learned) return std::nullopt;
  return it->second.learned->prices;
}

bool LearnedPrices::named(const std::string& tool, const std::string& model) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = models_.find({tool, model});
  return it != models_.end() && (it->second.named || it->second.learned);
}

std::vector<LearnedPrice> LearnedPrices::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LearnedPrice> out;
  for (const auto& [key, m] : models_)
    if (m.learned) out.push_back(*m.learned);
  return out;
}

LearnedPrices::Persist database_persist(const std::string& db_path) {
  // The path is captured by copy, so the callback may outlive the argument.
  return [db_path](const LearnedPrice& p) { records::PriceTable(db_path).save(p); };
}

void load_database_prices(LearnedPrices& prices, const std::string& db_path) {
  std::error_code ec;
  // With the error code, a failed check reads as an absent database and does not throw.
  if (!util::fs::exists(util::path_from_utf8(db_path), ec)) return;
  try {
    // Only a StoreError is absorbed; other exceptions reach the caller.
    prices.load(records::PriceTable(db_path).all());
  } catch (const records::StoreError&) {
    // Learned again from the next answers.
  }
}

}  // namespace tavrolin::usage_tools
