#include "platform/local_time.h"

namespace tavrolin::platform {
namespace {

constexpr util::Micros kMicrosPerSecond = 1'000'000;

}  // namespace

std::string local_date(util::Micros t) {
  std::int64_t secs = t / kMicrosPerSecond;
  if (t % kMicrosPerSecond < 0) --secs;  // floor for instants before the epoch
  const CivilTime c = to_local(secs);
  return util::format_date(util::CivilDay{c.year, c.month, c.day});
}

std::string local_today() { return local_date(util::now_micros()); }

std::optional<util::Micros> local_day_start(std::string_view ymd) {
  const auto d = util::parse_date(ymd);
  if (!d) return std::nullopt;
  return from_local(CivilTime{d->year, d->month, d->day, 0, 0, 0}) * kMicrosPerSecond;
}

std::optional<util::Micros> parse_iso_local(std::string_view text) {
  const auto t = util::parse_iso_fields(text);
  if (!t) return std::nullopt;
  const std::int64_t secs =
      t->offset_seconds ? util::utc_seconds(t->date, t->hour, t->minute, t->second) - *t->offset_seconds
                        : from_local(CivilTime{t->date.year, t->date.month, t->date.day, t->hour, t->minute, t->second});
  return secs * kMicrosPerSecond + t->fraction;
}

}  // namespace tavrolin::platform

namespace tavrolin::platform::detail {

std::int64_t civil_as_utc_seconds(const CivilTime& c) {
  return util::utc_seconds(util::CivilDay{c.year, c.month, c.day}, c.hour, c.minute, c.second);
}

// Zone offsets are taken a day before and after the wanted time: a zone changes
// its offset at most once within such a span, so the two readings cover every case.
std::int64_t from_local_via(const CivilTime& local, ToLocalFn to_local_fn) {
  const std::int64_t wanted = civil_as_utc_seconds(local);
  auto local_secs = [&](std::int64_t t) { return civil_as_utc_seconds(to_local_fn(t)); };
  const std::int64_t off_before = local_secs(wanted - 86400) - (wanted - 86400);
  const std::int64_t off_after = local_secs(wanted + 86400) - (wanted + 86400);
  const std::int64_t a = wanted - off_before;
  const std::int64_t b = wanted - off_after;
  const bool a_ok = local_secs(a) == wanted;
  const bool b_ok = local_secs(b) == wanted;
  if (a_ok && b_ok) return a < b ? a : b;
  if (a_ok) return a;
  if (b_ok) return b;
  // Skipped by a forward change: the first instant whose local reading lies past the wanted time.
  std::int64_t lo = a < b ? a : b, hi = a < b ? b : a;
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (local_secs(mid) >= wanted)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

}  // namespace tavrolin::platform::detail
