// Process enumeration on Windows.
//
// Toolhelp32 gives pid, parent pid and the executable's file name; creation
// times come from GetProcessTimes, the command line from
// NtQueryInformationProcess(ProcessCommandLineInformation) where the system
// has it and otherwise from the process's own parameter block (PEB), read
// with ReadProcessMemory. Every length read from another process is clamped,
// so a process that rewrote its parameters cannot make the reader overflow or
// read without end. A command line is kept between walks while the pid and
// creation time stay the same.
#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <cstring>
#include <unordered_map>

#include "platform/process_parsing.h"
#include "platform/processes.h"
#include "platform/win32/unique_win_handle.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

constexpr PROCESSINFOCLASS kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);

// Offsets in the 64-bit PEB and RTL_USER_PROCESS_PARAMETERS.
constexpr std::size_t kPebProcessParameters = 0x20;
constexpr std::size_t kParamsCurrentDirectory = 0x38;
constexpr std::size_t kParamsCommandLine = 0x70;

struct RemoteUnicodeString {
  USHORT Length;
  USHORT MaximumLength;
  ULONG pad;
  ULONGLONG Buffer;
};

std::string to_utf8(const wchar_t* s, std::size_t n) {
  return util::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

HANDLE open_process(DWORD pid, DWORD access) { return OpenProcess(access, FALSE, pid); }

bool read_remote(HANDLE h, ULONGLONG address, void* out, std::size_t size) {
  SIZE_T got = 0;
  if (!ReadProcessMemory(h, reinterpret_cast<LPCVOID>(static_cast<ULONG_PTR>(address)), out, size, &got))
    return false;
  return got == size;
}

// One UNICODE_STRING of the process parameters, read and clamped.
std::optional<std::u16string> read_param_string(HANDLE h, std::size_t offset, std::size_t max_bytes) {
  PROCESS_BASIC_INFORMATION pbi{};
  ULONG len = 0;
  if (NtQueryInformationProcess(h, ProcessBasicInformation, &pbi, sizeof pbi, &len) != 0) return std::nullopt;
  if (!pbi.PebBaseAddress) return std::nullopt;
  ULONGLONG params = 0;
  if (!read_remote(h, reinterpret_cast<ULONG_PTR>(pbi.PebBaseAddress) + kPebProcessParameters, &params,
                   sizeof params) ||
      params == 0)
    return std::nullopt;
  RemoteUnicodeString us{};
  if (!read_remote(h, params + offset, &us, sizeof us)) return std::nullopt;
  std::size_t bytes = us.Length;
  bytes = std::min<std::size_t>(bytes, max_bytes) & ~std::size_t(1);
  if (bytes == 0) return std::u16string();
  if (us.Buffer == 0) return std::nullopt;
  std::u16string text(bytes / 2, u'\0');
  if (!read_remote(h, us.Buffer, text.data(), bytes)) return std::nullopt;
  return text;
}

std::optional<std::u16string> query_command_line(HANDLE h) {
  // Where the system offers it, one call returns a UNICODE_STRING followed by
  // the text; Wine does not implement it, so the PEB read stays the fallback.
  ULONG need = 0;
  NTSTATUS st = NtQueryInformationProcess(h, kProcessCommandLineInformation, nullptr, 0, &need);
  if (need > sizeof(UNICODE_STRING) && need <= MAX_CMDLINE_BYTES + sizeof(UNICODE_STRING) + 16) {
    std::vector<unsigned char> buf(need);
    st = NtQueryInformationProcess(h, kProcessCommandLineInformation, buf.data(), need, &need);
    if (st == 0) {
      const auto* us = reinterpret_cast<const UNICODE_STRING*>(buf.data());
      const auto* base = buf.data();
      const auto* text = reinterpret_cast<const unsigned char*>(us->Buffer);
      std::size_t bytes = us->Length & ~1u;
      if (text >= base && text + bytes <= base + buf.size()) {
        std::u16string out(bytes / 2, u'\0');
        std::memcpy(out.data(), text, bytes);
        return out;
      }
    }
  }
  return read_param_string(h, kParamsCommandLine, MAX_CMDLINE_BYTES);
}

std::vector<std::string> split_to_utf8(const std::u16string& line) {
  std::vector<std::string> out;
  for (const auto& a : split_windows_command_line(line)) out.push_back(util::utf16_to_utf8(a));
  return out;
}

std::optional<double> creation_time(HANDLE h) {
  FILETIME c{}, e{}, k{}, u{};
  if (!GetProcessTimes(h, &c, &e, &k, &u)) return std::nullopt;
  const ULONGLONG t = (ULONGLONG(c.dwHighDateTime) << 32) | c.dwLowDateTime;
  constexpr ULONGLONG kEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns units since 1601
  if (t <= kEpoch) return std::nullopt;
  return double(t - kEpoch) / 1e7;
}

class WindowsProcessEnumerator final : public ProcessEnumerator {
 public:
  std::vector<RawProcess> list(const CommandLineFilter& wanted) override {
    std::vector<RawProcess> out;
    UniqueWinHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snap.get() == INVALID_HANDLE_VALUE) {
      return out;
    }
    std::unordered_map<std::int64_t, Cached> next;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe)) {
      RawProcess rp;
      rp.pid = pe.th32ProcessID;
      rp.ppid = pe.th32ParentProcessID;
      pe.szExeFile[MAX_PATH - 1] = L'\0';
      rp.name = to_utf8(pe.szExeFile, wcsnlen(pe.szExeFile, MAX_PATH));
      if (pe.th32ProcessID != 0) {
        UniqueWinHandle h(open_process(pe.th32ProcessID, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ));
        UniqueWinHandle limited(h ? nullptr : open_process(pe.th32ProcessID, PROCESS_QUERY_LIMITED_INFORMATION));
        const HANDLE any = h ? h.get() : limited.get();
        if (any) rp.create_time = creation_time(any);
        auto it = cache_.find(rp.pid);
        if (wanted && !wanted(*rp.name)) {
          rp.cmdline_deferred = true;
        } else if (it != cache_.end() && rp.create_time && it->second.create_time == *rp.create_time) {
          rp.cmdline = it->second.cmdline;
        } else if (h) {
          if (auto line = query_command_line(h.get())) rp.cmdline = split_to_utf8(*line);
        }
        if (rp.cmdline && rp.create_time) next.emplace(rp.pid, Cached{*rp.create_time, *rp.cmdline});
      }
      out.push_back(std::move(rp));
    }
    cache_ = std::move(next);
    return out;
  }

  std::optional<std::vector<std::string>> cmdline(std::int64_t pid) const override {
    UniqueWinHandle h(open_process(DWORD(pid), PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ));
    if (!h) return std::nullopt;
    auto line = query_command_line(h.get());
    if (!line) return std::nullopt;
    return split_to_utf8(*line);
  }

  std::optional<std::string> exe(std::int64_t pid) const override {
    UniqueWinHandle h(open_process(DWORD(pid), PROCESS_QUERY_LIMITED_INFORMATION));
    if (!h) return std::nullopt;
    std::wstring buf(32768, L'\0');
    DWORD size = DWORD(buf.size());
    if (!QueryFullProcessImageNameW(h.get(), 0, buf.data(), &size)) return std::nullopt;
    return to_utf8(buf.data(), size);
  }

  std::optional<std::string> cwd(std::int64_t pid) const override {
    UniqueWinHandle h(open_process(DWORD(pid), PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ));
    if (!h) return std::nullopt;
    auto dir = read_param_string(h.get(), kParamsCurrentDirectory, MAX_PATH_BYTES);
    if (!dir || dir->empty()) return std::nullopt;
    // The parameter block keeps a trailing separator ("C:\work\"); drop it except for a root ("C:\").
    if (dir->size() > 3 && dir->back() == u'\\') dir->pop_back();
    return util::utf16_to_utf8(*dir);
  }

 private:
  struct Cached {
    double create_time;
    std::vector<std::string> cmdline;
  };
  std::unordered_map<std::int64_t, Cached> cache_;
};

}  // namespace

std::unique_ptr<ProcessEnumerator> make_process_enumerator() {
  return std::make_unique<WindowsProcessEnumerator>();
}

std::int64_t current_pid() { return static_cast<std::int64_t>(GetCurrentProcessId()); }


}  // namespace tavrolin::platform
