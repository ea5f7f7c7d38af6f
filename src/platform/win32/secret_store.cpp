// Generic credentials of the current user, persisted on this machine only
// (CRED_PERSIST_LOCAL_MACHINE: never roamed with the profile). The secret is
// stored as UTF-16, as Windows' own tools store a password.
#include "platform/secret_store.h"

#include <windows.h>
#include <wincred.h>

#include <vector>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

// Each UTF-16 unit becomes one wchar_t, both being 16 bits on Windows.
std::wstring widen(const std::string& s) {
  const std::u16string u = util::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// Windows identifies a generic credential by target name and type. The target here is the service
// alone, so each service holds one credential, and the account is stored as its user name.
class CredentialManager final : public SecretStore {
 public:
  // Replaces the credential already stored for the service, even if it belongs to another account.
  bool write(const std::string& service, const std::string& account, const std::string& secret) override {
    std::wstring target = widen(service);
    std::wstring user = widen(account);
    std::u16string blob = util::utf8_to_utf16(secret);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    // The size is in bytes and no terminating null is stored: a secret of 5 ASCII characters takes
    // 10 bytes.
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(char16_t));
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&cred, 0) != FALSE;
    // Wipes the UTF-16 copy before its memory is released; SecureZeroMemory is used because a
    // plain memset could be optimized away.
    SecureZeroMemory(blob.data(), blob.size() * sizeof(char16_t));
    return ok;
  }

  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(widen(service).c_str(), CRED_TYPE_GENERIC, 0, &cred) || !cred) return std::nullopt;
    std::optional<std::string> secret;
    const std::wstring user = widen(account);
    // A credential saved under another account counts as absent. An odd byte count cannot be
    // UTF-16 and is rejected as well.
    if (cred->UserName && user == cred->UserName && cred->CredentialBlob && cred->CredentialBlobSize % 2 == 0) {
      std::u16string wide(reinterpret_cast<const char16_t*>(cred->CredentialBlob), cred->CredentialBlobSize / 2);
      secret = util::utf16_to_utf8(wide);
    }
    // The user name and blob live inside the block freed here, so the secret is converted first.
    CredFree(cred);
    return secret;
  }

  // The account is ignored because the service name alone selects the credential.
  void remove(const std::string& service, const std::string&) override {
    CredDeleteW(widen(service).c_str(), CRED_TYPE_GENERIC, 0);
  }
};

}  // namespace

std::shared_ptr<SecretStore> system_secret_store() { return std::make_shared<CredentialManager>(); }

}  // namespace tavrolin::platform
