/*
 * Does one refresh under a lock, with the figure written before the store is opened and with lines
 * and notices drawn from the same statuses.
 */
#include "tavrolin/limits/tray_limits.h"

#include "tavrolin/util/fs.h"

namespace tavrolin::limits {

TrayLimits::TrayLimits(const records::Settings& settings)
    : db_path_(settings.db_path), data_dir_(records::data_dir(settings)), feed_(settings) {}

TrayLimitsUpdate TrayLimits::refresh(const std::optional<TodayFigure>& today, util::Micros now,
                                     const ToLocal& to_local) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unavailable summary leaves a figure without a cost: the bridge then
  // shows none rather than an old one.
  const TodayFigure figure = today.value_or(TodayFigure{.date = {}, .cost_usd = std::nullopt, .sessions = 0});
  // written_ moves only after a successful write, so a failed write or a folder not there yet is
  // tried again at the next refresh.
  if (figure != written_ && util::is_directory(util::path_from_utf8(data_dir_))) {
    if (write_file_atomically(shared_file_path(data_dir_, TODAY_FIGURE_FILE), today_figure_json(figure)))
      written_ = figure;
  }
  records::Store store(db_path_);
  // Comes before the statuses are computed, so that readings taken in now count in this refresh.
  feed_.ingest(store);
  const auto statuses = window_statuses(store, now);
  TrayLimitsUpdate update;
  for (const WindowStatus& s : statuses)
    if (auto line = tray_line(s, now, to_local)) update.lines.push_back(std::move(*line));
  update.notices = notices_.due(statuses, now, to_local);
  return update;
}

}  // namespace tavrolin::limits
