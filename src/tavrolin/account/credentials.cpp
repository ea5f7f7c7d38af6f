#include "tavrolin/account/credentials.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "platform/file_permissions.h"
#include "platform/private_file.h"
#include "platform/threads.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::account {
namespace {

constexpr std::uint64_t MAX_FILE_BYTES = 64 * 1024;

// Runs `call` on a thread of its own and waits at most `seconds` for it: a
// store that hangs costs that wait, never the caller's thread. A call still
// running at the bound is left to finish on its own; its result is dropped.
// While it runs, `hung` is set and later calls do not ask the store at all:
// a store that never answers costs one thread, not one per call.
template <typename T>
std::optional<T> bounded(std::function<T()> call, double seconds, const std::shared_ptr<std::atomic<bool>>& hung) {
  if (hung->load()) return std::nullopt;
  platform::join_finished_threads();  // an earlier call that came back late
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
    bool finished = false;
    bool given_up = false;
  };
  auto shared = std::make_shared<Shared>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto thread = platform::start_named_thread("tavrolin-credstore", [shared, hung, ended, call = std::move(call)] {
    std::optional<T> result;
    try {
      result = call();
    } catch (const std::exception&) {
      // The system's credential store failed: no answer.
    }
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result = std::move(result);
      shared->finished = true;
      if (shared->given_up) hung->store(false);
      shared->done.notify_all();
    }
    ended->store(true);
  });
  if (!thread) return std::nullopt;
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return shared->finished; })) {
    shared->given_up = true;
    hung->store(true);
    lock.unlock();
    platform::let_go(std::move(*thread), ended);
    return std::nullopt;
  }
  lock.unlock();
  thread->join();  // its work is done: only its return is left
  return std::move(shared->result);
}

std::optional<util::Json> read_object(const std::string& file) {
  auto text = util::read_file(util::path_from_utf8(file), MAX_FILE_BYTES);
  if (!text) return std::nullopt;
  auto doc = util::parse_json(*text);
  // An empty object is treated like a missing file. What save() writes is not empty, as it
  // contains device_id even when that is null.
  if (!doc || !doc->is_object() || doc->empty()) return std::nullopt;
  return doc;
}

}  // namespace

Credentials::Credentials(std::string credentials_file, std::shared_ptr<platform::SecretStore> store,
                         double store_call_seconds)
    : file_(std::move(credentials_file)), store_(std::move(store)), store_call_seconds_(store_call_seconds) {}

void Credentials::save(const std::string& token, const std::optional<std::string>& device_id) {
  bool in_store = false;
  if (store_) {
    auto store = store_;
    in_store = bounded<bool>([store, token] { return store->write(SERVICE_NAME, ACCOUNT_NAME, token); },
                             store_call_seconds_, store_hung_)
                   .value_or(false);
  }
  util::OrderedJson doc = util::OrderedJson::object();
  if (!in_store) doc["token"] = token;
  doc["device_id"] = device_id ? util::OrderedJson(*device_id) : util::OrderedJson(nullptr);
  const std::filesystem::path dir = util::path_from_utf8(file_).parent_path();
  if (!dir.empty() && !util::is_directory(dir) && !platform::create_private_dirs(util::path_to_utf8(dir)))
    throw CredentialsSaveError("could not create the data folder");
  if (!platform::write_private_file(file_, util::dump_ascii(doc)))
    throw CredentialsSaveError("could not write the credentials file");
}

std::optional<std::string> Credentials::load() const {
  if (store_) {
    auto store = store_;
    auto secret = bounded<std::optional<std::string>>(
        [store] { return store->read(SERVICE_NAME, ACCOUNT_NAME); }, store_call_seconds_, store_hung_);
    if (secret && *secret) {
      const std::string token(util::trim(**secret));
      if (!token.empty()) return token;
    }
  }
  auto doc = read_object(file_);
  if (!doc) return std::nullopt;
  // An empty token is no pairing (the service never issues one).
  auto token = util::get_string(*doc, "token");
  if (token && util::trim(*token).empty()) return std::nullopt;
  return token;
}

// Comes from the file alone, because save() does not put it in the store.
std::optional<std::string> Credentials::device_id() const {
  auto doc = read_object(file_);
  if (!doc) return std::nullopt;
  return util::get_string(*doc, "device_id");
}

void Credentials::clear() {
  if (store_) {
    auto store = store_;
    bounded<bool>(
        [store] {
          store->remove(SERVICE_NAME, ACCOUNT_NAME);
          return true;
        },
        store_call_seconds_, store_hung_);
  }
  std::error_code ec;
  std::filesystem::remove(util::path_from_utf8(file_), ec);
}

}  // namespace tavrolin::account
