// The device credentials: the credential store first, the owner-only file
// beside or instead of it, and every way the file can be wrong.
#include "tavrolin/account/credentials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <random>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include "account/account_support.h"
#include "platform/threads.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"

namespace tavrolin::account {
namespace {

using test::MemorySecretStore;
using test::TempDir;

const std::string KEY = std::string(SERVICE_NAME) + "/" + ACCOUNT_NAME;
// A store that answers is never taken for a hanging one, however loaded the machine.
constexpr double PATIENT = 600;

std::string file_text(const std::string& path) { return util::read_file(util::path_from_utf8(path)).value_or("<none>"); }

TEST(Credentials, StoreTakesTheTokenAndTheFileKeepsOnlyTheId) {
  TempDir home;
  auto store = std::make_shared<MemorySecretStore>();
  Credentials c(home.str("data/credentials.json"), store, PATIENT);
  c.save("tok-1", "dev-9");
  EXPECT_EQ(store->entry(KEY), "tok-1");
  EXPECT_EQ(file_text(c.file()), R"({"device_id":"dev-9"})");
  EXPECT_EQ(c.load(), "tok-1");
  EXPECT_EQ(c.device_id(), "dev-9");
  EXPECT_TRUE(c.is_paired());
  // A later save replaces both.
  c.save("tok-2");
  EXPECT_EQ(store->entry(KEY), "tok-2");
  EXPECT_EQ(file_text(c.file()), R"({"device_id":null})");
  EXPECT_EQ(c.device_id(), std::nullopt);
}

// Each store call runs on a thread of its own: thousands in a row, on a
// loaded machine, each come back with the store's answer (a thread lost at its
// start, or a heap damaged at its end, would hang or crash here).
TEST(Credentials, ManyStoreCallsInARowAllAnswer) {
  TempDir home;
  auto store = std::make_shared<MemorySecretStore>();
  Credentials c(home.str("credentials.json"), store, PATIENT);
  c.save("tok-many");
  for (int i = 0; i < 400; ++i) ASSERT_EQ(c.load(), "tok-many") << "call " << i;
}

// Waits until every store call let go since `kept_before` was counted has come
// back and its thread is joined, not kept until the process ends.
void expect_let_go_threads_joined(std::size_t kept_before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (platform::join_finished_threads() > kept_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(platform::join_finished_threads(), kept_before);
}

TEST(Credentials, RefusedOrHangingStoreFallsBackToTheFile) {
  const std::size_t kept_before = platform::join_finished_threads();
  for (auto mode : {MemorySecretStore::Mode::Refuse, MemorySecretStore::Mode::Hang}) {
    TempDir home;
    auto store = std::make_shared<MemorySecretStore>(mode);
    Credentials c(home.str("credentials.json"), store, /*store_call_seconds=*/0.2);
    c.save("tok-f", "dev-f");
    EXPECT_EQ(file_text(c.file()), R"({"token":"tok-f","device_id":"dev-f"})");
    EXPECT_EQ(c.load(), "tok-f");
    c.clear();
    EXPECT_FALSE(c.is_paired());
    // A store that hangs is asked once: the later calls do not wait on it again.
    if (mode == MemorySecretStore::Mode::Hang) EXPECT_EQ(store->calls(), 1);
    store->release();
  }
  expect_let_go_threads_joined(kept_before);
}

TEST(Credentials, AStoreThatAnswersAgainAfterAHangIsAskedAgain) {
  const std::size_t kept_before = platform::join_finished_threads();
  TempDir home;
  auto store = std::make_shared<MemorySecretStore>(MemorySecretStore::Mode::Hang);
  Credentials c(home.str("credentials.json"), store, /*store_call_seconds=*/0.2);
  EXPECT_EQ(c.load(), std::nullopt);
  store->release();
  // Once the hanging call has come back, the store is asked again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (store->calls() < 2 && std::chrono::steady_clock::now() < deadline) {
    c.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(store->calls(), 2);
  expect_let_go_threads_joined(kept_before);
}

TEST(Credentials, WithoutAStoreTheFileHoldsBoth) {
  TempDir home;
  Credentials c(home.str("deep/er/credentials.json"), nullptr);
  c.save("tok-n");
  EXPECT_EQ(file_text(c.file()), R"({"token":"tok-n","device_id":null})");
  EXPECT_EQ(c.load(), "tok-n");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(c.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.str("deep/er").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

TEST(Credentials, ATokenLeftInTheFileKeepsTheMachinePairedBesideAStore) {
  TempDir home;
  auto store = std::make_shared<MemorySecretStore>();
  Credentials c(home.str("credentials.json"), store, PATIENT);
  ASSERT_TRUE(util::write_file(util::path_from_utf8(c.file()), R"({"token":"old-build","device_id":"d"})"));
  EXPECT_EQ(c.load(), "old-build");
  // The store's entry wins, without its surrounding white space.
  store->put(KEY, "  from-store\n");
  EXPECT_EQ(c.load(), "from-store");
  store->put(KEY, "   ");
  EXPECT_EQ(c.load(), "old-build");
}

TEST(Credentials, ClearForgetsEverythingAndTwiceIsHarmless) {
  TempDir home;
  auto store = std::make_shared<MemorySecretStore>();
  Credentials c(home.str("credentials.json"), store, PATIENT);
  c.save("tok", "dev");
  c.clear();
  EXPECT_EQ(store->entry(KEY), std::nullopt);
  EXPECT_FALSE(util::is_file(util::path_from_utf8(c.file())));
  EXPECT_EQ(c.load(), std::nullopt);
  EXPECT_EQ(c.device_id(), std::nullopt);
  EXPECT_FALSE(c.is_paired());
  c.clear();
  EXPECT_FALSE(c.is_paired());
}

TEST(Credentials, AFileThatIsNotAnObjectWithATokenCountsAsAbsent) {
  const char* texts[] = {"[1, 2]", "{}", "{\"token\": ", "", "\"tok\"", "{\"token\": 5, \"device_id\": 7}",
                         "{\"token\": \"\"}", "null"};
  for (const char* text : texts) {
    TempDir home;
    Credentials c(home.str("credentials.json"), std::make_shared<MemorySecretStore>(), PATIENT);
    ASSERT_TRUE(util::write_file(util::path_from_utf8(c.file()), text));
    EXPECT_EQ(c.load(), std::nullopt) << text;
    EXPECT_EQ(c.device_id(), std::nullopt) << text;
    EXPECT_FALSE(c.is_paired()) << text;
  }
}

TEST(Credentials, ASaveThatCannotWriteFails) {
  TempDir home;
  // The data folder's place is taken by a file.
  ASSERT_TRUE(util::write_file(util::path_from_utf8(home.str("blocked")), "x"));
  Credentials c(home.str("blocked/credentials.json"), nullptr);
  EXPECT_THROW(c.save("tok"), CredentialsSaveError);
  EXPECT_FALSE(c.is_paired());
}

#ifndef _WIN32
TEST(Credentials, AWiderFileIsNarrowedBeforeItIsWritten) {
  TempDir home;
  Credentials c(home.str("credentials.json"), nullptr);
  ASSERT_TRUE(util::write_file(util::path_from_utf8(c.file()), "{}"));
  ASSERT_EQ(::chmod(c.file().c_str(), 0644), 0);
  c.save("tok");
  struct stat st {};
  ASSERT_EQ(::stat(c.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

#ifdef _WIN32
// The file's access list: protected (nothing inherited) and one entry, for
// the current user.
TEST(Credentials, TheFileGrantsTheCurrentUserAlone) {
  // Wine keeps no access list on a file where the file system has no room
  // for one, and makes one up from the Unix mode when asked.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine does not keep file access lists";
  TempDir home;
  Credentials c(home.str("credentials.json"), nullptr);
  c.save("tok");
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring path = util::path_from_utf8(c.file()).wstring();
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char buf[256];
  DWORD size = sizeof buf;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf, size, &size));
  CloseHandle(token);
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(buf)->User.Sid));
  LocalFree(sd);
  EXPECT_EQ(c.load(), "tok");
}
#endif

// The system's own store, where there is one (the Credential Manager on
// Windows), under a name of this test's own.
TEST(SystemSecretStore, WritesReadsAndRemoves) {
  auto store = platform::system_secret_store();
  if (!store) GTEST_SKIP() << "no credential store on this system";
  const std::string service = "ai.tavrolin.test-" + std::to_string(std::random_device{}());
  ASSERT_TRUE(store->write(service, "device-token", "tok-\xc3\xa9-1"));
  EXPECT_EQ(store->read(service, "device-token"), "tok-\xc3\xa9-1");
  EXPECT_EQ(store->read(service, "someone-else"), std::nullopt);
  ASSERT_TRUE(store->write(service, "device-token", "tok-2"));
  EXPECT_EQ(store->read(service, "device-token"), "tok-2");
  store->remove(service, "device-token");
  EXPECT_EQ(store->read(service, "device-token"), std::nullopt);
  store->remove(service, "device-token");
}

}  // namespace
}  // namespace tavrolin::account
