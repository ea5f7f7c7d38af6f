#include "tavrolin/util/time.h"

#include <chrono>
#include <cstdio>

namespace tavrolin::util {
namespace {

constexpr Micros kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

}  // namespace

// H. Hinnant's algorithms.
std::int64_t days_from_civil(const CivilDay& day) {
  int y = day.year;
  const int m = day.month, d = day.day;
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDay civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDay{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

DayWindow DayWindow::of_day(const CivilDay& d) { return {d, add_days(d, 1)}; }
std::string DayWindow::since_text() const { return format_date(since); }
std::string DayWindow::until_text() const { return format_date(until); }

std::optional<DayWindow> parse_day_window(std::string_view since, std::string_view until) {
  const auto from = parse_date(since);
  const auto to = parse_date(until);
  if (!from || !to) return std::nullopt;
  return DayWindow{*from, *to};
}

namespace {

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

bool valid_date(int y, int m, int d) {
  // The month is checked before days_in_month uses it as an array index, so this order must stay.
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Floor division for negative instants.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds toward zero. One microsecond before the epoch must fall in second -1, with
  // 999,999 microseconds left over, not in second 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads exactly `n` ASCII digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // On failure neither `pos` nor `out` changes, since both are set only after the last digit has
  // passed.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  pos += n;
  return true;
}

bool read_char(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

Micros now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_utc_iso(Micros t) {
  const std::int64_t secs = floor_div(t, kMicrosPerSecond);
  const auto micros = static_cast<long>(t - secs * kMicrosPerSecond);
  const std::int64_t days = floor_div(secs, kSecondsPerDay);
  const std::int64_t sod = secs - days * kSecondsPerDay;
  const CivilDay d = civil_from_days(days);
  char buf[64];
  if (micros == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", d.year, d.month, d.day,
                  static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld+00:00", d.year, d.month, d.day,
                  static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60),
                  micros);
  }
  return buf;
}

std::optional<IsoDateTime> parse_iso_fields(std::string_view s) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!read_digits(s, pos, 4, y) || !read_char(s, pos, '-') || !read_digits(s, pos, 2, mo) ||
      !read_char(s, pos, '-') || !read_digits(s, pos, 2, d))
    return std::nullopt;
  if (!read_char(s, pos, 'T') && !read_char(s, pos, ' ')) return std::nullopt;
  if (!read_digits(s, pos, 2, h) || !read_char(s, pos, ':') || !read_digits(s, pos, 2, mi))
    return std::nullopt;
  Micros frac = 0;
  if (read_char(s, pos, ':')) {
    if (!read_digits(s, pos, 2, sec)) return std::nullopt;
    if (read_char(s, pos, '.')) {
      std::size_t digits = 0;
      Micros scale = 100'000;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (digits < 6) {
          frac += (s[pos] - '0') * scale;
          scale /= 10;
        }
        ++digits;
        ++pos;
        if (digits > 64) return std::nullopt;
      }
      if (digits == 0) return std::nullopt;
    }
  }
  if (!valid_date(y, mo, d) || h > 23 || mi > 59 || sec > 59) return std::nullopt;

  std::optional<std::int64_t> offset_seconds;
  if (read_char(s, pos, 'Z') || read_char(s, pos, 'z')) {
    offset_seconds = 0;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(s, pos, 2, oh)) return std::nullopt;
    if (read_char(s, pos, ':')) {
      if (!read_digits(s, pos, 2, om)) return std::nullopt;
    } else if (pos < s.size()) {
      if (!read_digits(s, pos, 2, om)) return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset_seconds = sign * (oh * 3600 + om * 60);
  }
  if (pos != s.size()) return std::nullopt;
  return IsoDateTime{CivilDay{y, mo, d}, h, mi, sec, frac, offset_seconds};
}

std::optional<Micros> parse_iso(std::string_view text) {
  const auto t = parse_iso_fields(text);
  if (!t) return std::nullopt;
  // The offset is subtracted because it says how far local time is ahead of UTC: 12:00+02:00 is
  // 10:00 UTC.
  const std::int64_t secs = utc_seconds(t->date, t->hour, t->minute, t->second) - t->offset_seconds.value_or(0);
  return secs * kMicrosPerSecond + t->fraction;
}

std::int64_t utc_seconds(const CivilDay& d, int hour, int minute, int second) {
  return days_from_civil(d) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::optional<CivilDay> parse_date(std::string_view ymd) {
  std::size_t pos = 0;
  CivilDay out;
  if (!read_digits(ymd, pos, 4, out.year) || !read_char(ymd, pos, '-') ||
      !read_digits(ymd, pos, 2, out.month) || !read_char(ymd, pos, '-') ||
      !read_digits(ymd, pos, 2, out.day) || pos != ymd.size())
    return std::nullopt;
  if (!valid_date(out.year, out.month, out.day)) return std::nullopt;
  return out;
}

std::string format_date(const CivilDay& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

CivilDay add_days(const CivilDay& d, int days) {
  return civil_from_days(days_from_civil(d) + days);
}

std::optional<std::string> add_days(std::string_view ymd, int days) {
  const auto d = parse_date(ymd);
  if (!d) return std::nullopt;
  return format_date(add_days(*d, days));
}

}  // namespace tavrolin::util
