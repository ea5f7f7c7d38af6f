// Child processes on Windows: CreateProcessW without a console window, only
// the three standard handles inherited (an explicit handle list), the child
// in a job object that kills the whole tree when it is closed, one reader
// thread per pipe.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/threads.h"
#include "platform/win32/unique_win_handle.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

std::wstring widen(const std::string& utf8) {
  std::u16string u = util::utf8_to_utf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const std::wstring& w) {
  return util::utf16_to_utf8(std::u16string(w.begin(), w.end()));
}

std::string last_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

// One argument written so that CommandLineToArgvW (and the C runtime) read it
// back unchanged: quotes around anything with blanks or quotes, backslashes
// doubled only where they precede a quote.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
      cmd += L'"';
    } else {
      cmd.append(backslashes, L'\\');
      cmd += arg[i];
    }
  }
  cmd += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring cmd;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) cmd += L' ';
    std::wstring w = widen(argv[i]);
    if (i == 0) {
      // The program name is read up to the next blank or quote, without
      // escapes; a path cannot hold a quote.
      if (w.find_first_of(L" \t") != std::wstring::npos || w.empty())
        cmd += L"\"" + w + L"\"";
      else
        cmd += w;
    } else {
      append_quoted(cmd, w);
    }
  }
  return cmd;
}

bool iequal_name(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The inherited environment with the overrides applied (names compare without
// case, as Windows does), as a double-NUL-terminated block.
std::wstring environment_block(const std::map<std::string, std::string>& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : overrides) {
    std::wstring wname = widen(name);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& e) {
                                   // "=C:=C:\..." entries begin with '=': their name starts after it.
                                   std::size_t eq = e.find(L'=', 1);
                                   return eq != std::wstring::npos && iequal_name(e.substr(0, eq), wname);
                                 }),
                  entries.end());
    entries.push_back(wname + L"=" + widen(value));
  }
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  if (entries.empty()) block += L'\0';
  return block;
}

struct Capture : CapturedOutput {
  UniqueWinHandle pipe;
  std::size_t cap = 0;
};

void read_all(Capture* c) {
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(c->pipe.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
    std::size_t room = c->data.size() < c->cap ? c->cap - c->data.size() : 0;
    std::size_t keep = std::min<std::size_t>(room, n);
    c->data.append(buf, keep);
    if (keep < n) c->truncated = true;
  }
}

}  // namespace

ChildResult run_child(const ChildRequest& request) {
  ChildResult result;
  if (request.argv.empty() || request.argv[0].empty()) {
    result.error = "no program to run";
    return result;
  }
  const std::string& program = request.argv[0];
  if (child_runs_cancelled()) return cancelled_child_result(program);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Capture out, err;
  out.cap = err.cap = request.max_output_bytes;
  HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
  if (!::CreatePipe(&out_r, &out_w, &inherit, 0)) {
    result.error = last_error_text(::GetLastError());
    return result;
  }
  out.pipe.reset(out_r);
  UniqueWinHandle out_write(out_w);
  if (!::CreatePipe(&err_r, &err_w, &inherit, 0)) {
    result.error = last_error_text(::GetLastError());
    return result;
  }
  err.pipe.reset(err_r);
  UniqueWinHandle err_write(err_w);
  ::SetHandleInformation(out.pipe.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err.pipe.get(), HANDLE_FLAG_INHERIT, 0);
  UniqueWinHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));

  // Only these handles reach the child, whatever else is inheritable here.
  HANDLE inherited[3] = {out_write.get(), err_write.get(), nul.get()};
  DWORD inherited_count = nul.valid() ? 3 : 2;
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_storage(attr_size ? attr_size : 1);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
  bool have_attrs = attr_size && ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                inherited_count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.valid() ? nul.get() : nullptr;
  si.StartupInfo.hStdOutput = out_write.get();
  si.StartupInfo.hStdError = err_write.get();
  if (have_attrs) si.lpAttributeList = attrs;

  std::wstring cmd = command_line(request.argv);
  std::wstring env = environment_block(request.env_overrides);
  std::wstring cwd = request.working_dir ? widen(*request.working_dir) : std::wstring();
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | request.creation_flags;
  if (have_attrs) flags |= EXTENDED_STARTUPINFO_PRESENT;
  // A thread that runs at the lowest priority (the history reader) starts its
  // children there too: Windows gives a child its parent's class, not the thread's.
  if (::GetThreadPriority(::GetCurrentThread()) == THREAD_PRIORITY_IDLE) flags |= IDLE_PRIORITY_CLASS;

  UniqueWinHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                             request.working_dir ? cwd.c_str() : nullptr,
                             reinterpret_cast<STARTUPINFOW*>(&si), &pi);
  DWORD start_error = ok ? 0 : ::GetLastError();
  if (have_attrs) ::DeleteProcThreadAttributeList(attrs);
  // Our copies of the child's ends: the readers see end of file once every
  // process holding them is gone.
  out_write.reset();
  err_write.reset();
  nul.reset();
  if (!ok) {
    result.error = last_error_text(start_error) + ": '" + program + "'";
    return result;
  }
  UniqueWinHandle process(pi.hProcess);
  UniqueWinHandle thread(pi.hThread);
  bool in_job = job.valid() && ::AssignProcessToJobObject(job.get(), process.get());
  ::ResumeThread(thread.get());
  thread.reset();

  // Both streams are read at once, each on a thread of its own. Without those
  // threads the run cannot be watched: end the child and say so.
  auto out_reader = start_named_thread("tavrolin-child-out", [&out] { read_all(&out); });
  auto err_reader = out_reader ? start_named_thread("tavrolin-child-err", [&err] { read_all(&err); })
                               : std::nullopt;
  if (!out_reader || !err_reader) {
    if (in_job)
      ::TerminateJobObject(job.get(), 1);
    else
      ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    if (out_reader) out_reader->join();
    result.error = "no thread to read the output of '" + program + "'";
    return result;
  }

  DWORD wait_ms = INFINITE;
  if (request.timeout_seconds > 0) {
    double ms = std::ceil(request.timeout_seconds * 1000.0);
    wait_ms = ms >= double(INFINITE - 1) ? INFINITE - 1 : static_cast<DWORD>(ms);
  }
  // Waited for in slices, so that a cancellation is seen.
  const ULONGLONG started = ::GetTickCount64();
  bool timed_out = false, cancelled = false;
  for (;;) {
    if (child_runs_cancelled()) {
      cancelled = true;
      break;
    }
    DWORD slice = CANCEL_CHECK_MS;
    if (wait_ms != INFINITE) {
      const ULONGLONG spent = ::GetTickCount64() - started;
      if (spent >= wait_ms) {
        timed_out = true;
        break;
      }
      slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, wait_ms - spent));
    }
    if (::WaitForSingleObject(process.get(), slice) != WAIT_TIMEOUT) break;
  }
  // Whether it finished or not, nothing of the tree outlives the run.
  if (in_job)
    ::TerminateJobObject(job.get(), 1);
  else if (timed_out || cancelled)
    ::TerminateProcess(process.get(), 1);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  out_reader->join();
  err_reader->join();
  job.reset();

  result.exit_code = static_cast<int>(code);
  finish_child_result(result, request, program, timed_out, out, err, cancelled);
  return result;
}

}  // namespace tavrolin::platform
