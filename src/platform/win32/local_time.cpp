// Local time from the Win32 time zone (with its year-specific rules). The C
// runtime's TZ variable is cleared so that the CRT's localtime, which SQLite's
// 'localtime' modifier uses, follows the same Win32 zone.
#include "platform/local_time.h"

#include <windows.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>

namespace tavrolin::platform {
namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDiffSeconds = 11644473600LL;
constexpr std::int64_t kMinSeconds = -kEpochDiffSeconds;          // 1601-01-01
constexpr std::int64_t kMaxSeconds = 253402300799LL;                // 9999-12-31 23:59:59

DYNAMIC_TIME_ZONE_INFORMATION g_zone{};
std::atomic<bool> g_zone_ready{false};

const DYNAMIC_TIME_ZONE_INFORMATION& zone() {
  if (!g_zone_ready.load(std::memory_order_acquire)) {
    DYNAMIC_TIME_ZONE_INFORMATION z{};
    GetDynamicTimeZoneInformation(&z);
    g_zone = z;
    g_zone_ready.store(true, std::memory_order_release);
  }
  return g_zone;
}

}  // namespace

void init_local_time() {
  _putenv_s("TZ", "");
  _tzset();
  DYNAMIC_TIME_ZONE_INFORMATION z{};
  GetDynamicTimeZoneInformation(&z);
  g_zone = z;
  g_zone_ready.store(true, std::memory_order_release);
}

CivilTime to_local(std::int64_t epoch_seconds) {
  if (epoch_seconds < kMinSeconds) epoch_seconds = kMinSeconds;
  if (epoch_seconds > kMaxSeconds) epoch_seconds = kMaxSeconds;
  const std::uint64_t ticks = static_cast<std::uint64_t>(epoch_seconds + kEpochDiffSeconds) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&ft, &utc)) return CivilTime{};
  if (!SystemTimeToTzSpecificLocalTimeEx(&zone(), &utc, &local)) local = utc;
  return CivilTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

std::int64_t from_local(const CivilTime& local) { return detail::from_local_via(local, &to_local); }

}  // namespace tavrolin::platform
