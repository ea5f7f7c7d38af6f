// Session rows' stored splits by model, attached to their report rows.
#pragma once

#include <vector>

#include "tavrolin/reporting/report_row.h"

namespace tavrolin {
class Store;
}

namespace tavrolin::reporting {

// Gives every row of a stored session its split, unless it shows live
// figures (an estimate, not split). Store failures propagate.
void attach_model_splits(Store& store, std::vector<ReportRow>& rows);

}  // namespace tavrolin::reporting
