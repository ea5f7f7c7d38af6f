// The upload of recent sessions to the account API: every session row of the
// last few local days (noise rows included), live figures on open rows, and
// one record per conversation for tools reported per conversation, posted in
// one request with the device token. The whole window is sent again on every
// pass; the API keeps one record per device and agent_session_id.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/account/account_link.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/reporting/reporting.h"
#include "tavrolin/util/json.h"

namespace tavrolin::records {
class Store;
}

namespace tavrolin::account {

inline constexpr double UPLOAD_SECONDS = 20.0;
inline constexpr double TOKEN_CHECK_SECONDS = 6.0;


inline constexpr const char* NO_API_MESSAGE = "TAVROLIN_API_URL is not set";
inline constexpr const char* NOT_PAIRED_MESSAGE = "this machine is not paired";
inline constexpr const char* TOKEN_REJECTED_MESSAGE = "device token rejected; unpaired";

class SyncDisabled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TokenRejected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The upload failed otherwise (no answer, another status, a body that is not
// a JSON object, a `written` that is not a number). Holds no body.
class UploadFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An API is configured and a token is stored.
bool is_enabled(const AccountLink& link);

// The conversation id's upload id: BLAKE2b with a 7-byte digest over its
// UTF-8 bytes, read big-endian, negated ("abc" gives -60012850110631570).
std::int64_t agent_session_id(std::string_view conversation_id);

// The upload records of the window, oldest day first. Throws for a session
// row without an id, and for database failures.
std::vector<util::OrderedJson> collect_pending(const reporting::ReportContext& ctx, records::Store& store,
                                               std::int64_t lookback_days);

// Posts the records in one request; the number the server wrote. Throws
// SyncDisabled, TokenRejected (the credentials are cleared first) or UploadFailed.
std::int64_t upload(const AccountLink& link, const std::vector<util::OrderedJson>& sessions,
                    double timeout = UPLOAD_SECONDS);

// One pass: upload(collect_pending(...)) over settings.sync_lookback_days.
std::int64_t sync_once(const AccountLink& link, const reporting::ReportContext& ctx, records::Store& store);

// Whether the server still accepts the token, writing nothing: true on 2xx,
// false on 401, nothing otherwise (offline, a portal, another status) or when
// there is no API or token. Never clears the credentials.
std::optional<bool> device_token_accepted(const AccountLink& link, double timeout = TOKEN_CHECK_SECONDS);

// Exposed for tests.
namespace detail {
util::OrderedJson session_record(const records::SessionRow& row);
util::OrderedJson conversation_record(const reporting::ReportRow& row);
void blank_usage(util::OrderedJson& record);
void fold_live(util::OrderedJson& record, const figures::NormalizedUsage& live);
}  // namespace detail

}  // namespace tavrolin::account
