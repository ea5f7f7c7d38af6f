// Money in the day and range documents: four decimal places, and never a
// "-0.0" (a sum of tiny refunds would print as one).
#pragma once

#include <cmath>

namespace tavrolin::reporting {

inline double round4(double v) {
  const double r = std::round(v * 10000.0) / 10000.0;
  return r == 0.0 ? 0.0 : r;
}

}  // namespace tavrolin::reporting
