// The access list is set on the open handle before anything is written, so
// a file that existed with a wider list is narrowed first too.
#include "platform/private_file.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>

#include <vector>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

// UTF-16 units map one to one onto the 16-bit wchar_t of Windows.
std::wstring widen(const std::string& s) {
  const std::u16string u = util::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// The current user's SID, copied out of the process token.
std::vector<unsigned char> user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This call is meant to fail: with no buffer it only reports the size needed, and size stays 0
  // if even that did not work.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  std::vector<unsigned char> sid;
  if (size && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    // The SID pointer leads into info, which dies with this function, so the bytes are copied out.
    // An empty vector tells the caller that some step failed.
    PSID s = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    sid.resize(GetLengthSid(s));
    if (!CopySid(static_cast<DWORD>(sid.size()), sid.data(), s)) sid.clear();
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

bool write_private_file(const std::string& file, std::string_view data) {
  std::vector<unsigned char> sid = user_sid();
  if (sid.empty()) return false;
  // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID, so the sum is 4 bytes more
  // than the single entry needs.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid.data());
  std::vector<unsigned char> acl_buf(acl_size);
  auto* acl = reinterpret_cast<PACL>(acl_buf.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid.data()))
    return false;
  SECURITY_DESCRIPTOR sd;
  // The list holds one entry, full access for the current user. SE_DACL_PROTECTED keeps the
  // folder's inheritable entries from being added to it.
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  // The security attributes apply only when the file is created; an existing one is emptied but
  // keeps its old list. WRITE_DAC gives the handle the right to replace that list, and share mode
  // 0 keeps others from opening the file until it is closed.
  HANDLE h = CreateFileW(widen(file).c_str(), GENERIC_WRITE | WRITE_DAC, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, acl, nullptr) == ERROR_SUCCESS;
  std::size_t done = 0;
  // Writes go out in pieces of at most 1 MiB, which also keeps the length within a DWORD. A
  // successful write of 0 bytes counts as failure, since the loop would otherwise never end.
  while (ok && done < data.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    if (!WriteFile(h, data.data() + done, chunk, &wrote, nullptr) || wrote == 0) ok = false;
    done += wrote;
  }
  if (!CloseHandle(h)) ok = false;
  return ok;
}

}  // namespace tavrolin::platform
