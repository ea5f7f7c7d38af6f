// Local time from the Win32 time zone (with its year-specific rules). The C
// runtime's TZ variable is cleared so that the CRT's localtime, which SQLite's
// 'localtime' modifier uses, follows the same Win32 zone.
#include "platform/local_time.h"

#include <windows.h>

#include <stdlib.h>
#include <time.h>

#include <mutex>

namespace tavrolin::platform {
namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDiffSeconds = 11644473600LL;
constexpr std::int64_t kMinSeconds = -kEpochDiffSeconds;          // 1601-01-01
constexpr std::int64_t kMaxSeconds = 253402300799LL;                // 9999-12-31 23:59:59

DYNAMIC_TIME_ZONE_INFORMATION g_zone{};
std::once_flag g_zone_once;

void load_zone() {
  DYNAMIC_TIME_ZONE_INFORMATION z{};
  GetDynamicTimeZoneInformation(&z);
  g_zone = z;
}

const DYNAMIC_TIME_ZONE_INFORMATION& zone() {
  std::call_once(g_zone_once, load_zone);
  return g_zone;
}

// The year-aware conversion exists from Windows 7 on but not in every Wine;
// without it the zone's current rules are used, as the C runtime does.
using ToLocalEx = BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*, const SYSTEMTIME*, LPSYSTEMTIME);

ToLocalEx to_local_ex() {
  static const ToLocalEx fn = [] {
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    return k32 ? reinterpret_cast<ToLocalEx>(
                     reinterpret_cast<void*>(GetProcAddress(k32, "SystemTimeToTzSpecificLocalTimeEx")))
               : nullptr;
  }();
  return fn;
}

}  // namespace

void init_local_time() {
  _putenv_s("TZ", "");
  _tzset();
  std::call_once(g_zone_once, [] {});
  load_zone();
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
  const DYNAMIC_TIME_ZONE_INFORMATION& z = zone();
  BOOL ok = FALSE;
  if (const ToLocalEx ex = to_local_ex()) {
    ok = ex(&z, &utc, &local);
  } else {
    TIME_ZONE_INFORMATION tzi{};
    tzi.Bias = z.Bias;
    tzi.StandardBias = z.StandardBias;
    tzi.DaylightBias = z.DaylightBias;
    tzi.StandardDate = z.StandardDate;
    tzi.DaylightDate = z.DaylightDate;
    ok = SystemTimeToTzSpecificLocalTime(&tzi, &utc, &local);
  }
  if (!ok) local = utc;
  return CivilTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

std::int64_t from_local(const CivilTime& local) { return detail::from_local_via(local, &to_local); }

}  // namespace tavrolin::platform
