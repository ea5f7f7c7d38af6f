// Local time from the C library's zone (TZ or /etc/localtime), which is also
// what SQLite's 'localtime' modifier reads.
#include "platform/local_time.h"

#include <time.h>

namespace tavrolin::platform {

void init_local_time() { tzset(); }

CivilTime to_local(std::int64_t epoch_seconds) {
  const time_t t = static_cast<time_t>(epoch_seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) {
    gmtime_r(&t, &tm);
  }
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t from_local(const CivilTime& local) { return detail::from_local_via(local, &to_local); }

}  // namespace tavrolin::platform
