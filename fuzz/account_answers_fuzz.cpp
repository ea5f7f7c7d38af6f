// libFuzzer harness: any bytes as the body of the account service's answers
// (to opening a handshake, to collecting its token, to an upload), through a
// client that answers every request with them. The first byte picks the
// status. Nothing crashes or leaks; a token is saved only from an answer that
// completes the handshake, as that answer's text; an upload answer gives a
// count or a stated failure. Aborts on a broken invariant.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tavrolin/account/pairing.h"
#include "tavrolin/account/sync.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "temp_root.h"

using namespace tavrolin;
using namespace tavrolin::account;
namespace fs = std::filesystem;

namespace {

class Answering : public platform::HttpClient {
 public:
  platform::HttpAnswer answer;
  std::atomic<bool>* stop = nullptr;
  platform::HttpAnswer post(const platform::HttpPost&) override {
    if (stop) *stop = true;  // one poll of the handshake, no more
    return answer;
  }
};

struct Service {
  fs::path root;
  std::shared_ptr<Answering> http = std::make_shared<Answering>();
  AccountLink link;
  Service() {
    root = fuzz::make_temp_root("tavrolin-fuzz-account-");
    link.settings.api_base_url = "http://127.0.0.1:9";
    link.settings.web_base_url = "http://127.0.0.1:9";
    link.http = http;
    link.credentials = std::make_shared<Credentials>((root / "credentials.json").string(), nullptr);
    link.poll_interval_seconds = 0;
  }
  ~Service() {
    tavrolin::util::remove_tree(root);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  static constexpr int STATUSES[] = {200, 201, 204, 299, 301, 400, 401, 500};
  const int status = size ? STATUSES[data[0] % 8] : 200;
  service.http->answer = {status, std::string(reinterpret_cast<const char*>(data), size)};
  const std::string& body = service.http->answer.body;
  const auto doc = util::parse_json(body);

  try {
    const Handshake h = begin(service.link);
    if (h.nonce.size() != 43 || h.sign_in_url.find(h.nonce) == std::string::npos) std::abort();
  } catch (const PairingError&) {
  }

  service.link.credentials->clear();
  std::atomic<bool> stop{false};
  service.http->stop = &stop;
  const bool paired = wait_for_token(service.link, "nonce", 3600, &stop);
  service.http->stop = nullptr;
  const bool completes = status >= 200 && status <= 299 && doc && detail::completes_handshake(*doc);
  if (paired != completes) std::abort();
  if (paired && service.link.credentials->load() != util::get_string(*doc, "token")) std::abort();
  if (!paired && service.link.credentials->load()) std::abort();

  service.link.credentials->save("device-token");
  try {
    const std::int64_t written = upload(service.link, {util::OrderedJson::object()});
    if (status < 200 || status > 299) std::abort();
    (void)written;
  } catch (const TokenRejected&) {
    if (status != 401 || service.link.credentials->load()) std::abort();
  } catch (const UploadFailed& e) {
    // A failure's message never carries the body.
    if (size > 64 && std::string(e.what()).find(body) != std::string::npos) std::abort();
  }
  return 0;
}
