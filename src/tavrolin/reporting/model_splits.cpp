/*
 * Collects the integer ids of the rows that are not live, asks the store for their splits in one
 * call, and puts each split found on its row, leaving rows without one as they were.
 */
#include "tavrolin/reporting/model_splits.h"

#include "tavrolin/records/store.h"

namespace tavrolin::reporting {

void attach_model_splits(Store& store, std::vector<ReportRow>& rows) {
  std::vector<std::int64_t> ids;
  for (const ReportRow& r : rows)
    if (const auto* id = std::get_if<std::int64_t>(&r.id); id && !r.is_live) ids.push_back(*id);
  if (ids.empty()) return;
  auto splits = store.model_splits(ids);
  for (ReportRow& r : rows) {
    const auto* id = std::get_if<std::int64_t>(&r.id);
    if (!id || r.is_live) continue;
    if (auto it = splits.find(*id); it != splits.end()) r.model_split = std::move(it->second);
  }
}

}  // namespace tavrolin::reporting
