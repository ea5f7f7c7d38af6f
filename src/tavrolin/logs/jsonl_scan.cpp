/*
 * Walks JSON text with a cursor that moves forward over one buffer, decoding only the strings and
 * integers a caller asks for and stepping over the rest. Skipping a value recurses through the
 * object and array walkers, which come back to the skipper for each nested value. The first syntax
 * error marks the cursor failed and moves it to the end, so enclosing loops stop too. Asking for
 * the wrong kind of value is not an error: the value is skipped and the cursor stays usable.
 */
#include "tavrolin/logs/jsonl_scan.h"

#include "tavrolin/util/escapes.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::logs::scan {
namespace {

// Returns -1 when fewer than four characters remain or one is not a hex digit, so 0 stays a valid
// result: "00e9" gives 233.
int hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

}  // namespace

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 >= raw.size()) {
      out += c;
      continue;
    }
    char e = raw[++i];
    if (const char control = util::escaped_char(e)) {
      out += control;
      continue;
    }
    if (e != 'u') {
      out += e;  // \" \\ \/ and anything else taken literally
      continue;
    }
    int hi = hex4(raw, i + 1);
    if (hi < 0) {
      // The index still rests on the 'u', so whatever follows the bad escape is copied as ordinary
      // text after the replacement character.
      out += "\xEF\xBF\xBD";
      continue;
    }
    i += 4;
    std::uint32_t cp = static_cast<std::uint32_t>(hi);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int lo = (i + 2 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u') ? hex4(raw, i + 3) : -1;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
        i += 6;
      } else {
        // Only the unpaired half is replaced; the text after it is decoded on its own in the next
        // rounds.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    util::append_utf8(out, cp);
  }
  return out;
}

bool Cursor::raw_string(std::string_view& raw) {
  // at '"'
  const char* s = ++p_;
  for (;;) {
    const char* q = static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(e_ - p_)));
    if (!q) {
      fail();
      return false;
    }
    std::size_t backslashes = 0;
    // An odd run of backslashes escapes the quote, an even run is escaped backslashes before a
    // real end: \" goes on, \\" closes. Stopping at s keeps the count inside this string.
    for (const char* b = q; b > s && b[-1] == '\\'; --b) ++backslashes;
    p_ = q + 1;
    if ((backslashes & 1) == 0) {
      raw = std::string_view(s, static_cast<std::size_t>(q - s));
      return true;
    }
  }
}

bool Cursor::skip_string() {
  std::string_view raw;
  return raw_string(raw);
}

bool Cursor::skip_number() {
  const char* s = p_;
  if (p_ < e_ && *p_ == '-') ++p_;
  const char* d = p_;
  while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
  if (p_ == d) {
    fail();
    return false;
  }
  if (p_ < e_ && *p_ == '.') {
    ++p_;
    d = p_;
    while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == d) {
      fail();
      return false;
    }
  }
  if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < e_ && (*p_ == '+' || *p_ == '-')) ++p_;
    d = p_;
    while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == d) {
      fail();
      return false;
    }
  }
  (void)s;
  return true;
}

// What follows the word is not examined here: "truex" passes, and the caller's check for a comma,
// bracket or end rejects it.
bool Cursor::skip_literal(const char* word, std::size_t n) {
  if (static_cast<std::size_t>(e_ - p_) < n || std::memcmp(p_, word, n) != 0) {
    fail();
    return false;
  }
  p_ += n;
  return true;
}

bool Cursor::skip_value(int depth) {
  if (!ok_) return false;
  switch (peek()) {
    case '"': return skip_string();
    case '{': {
      // Depth grows by one per level, so deep nesting fails in enter() before recursion can
      // exhaust the stack.
      bool r = for_each_member(depth, [depth](std::string_view, Cursor& c) { c.skip_value(depth + 1); });
      return r && ok_;
    }
    case '[': {
      bool r = for_each_element(depth, [depth](Cursor& c) { c.skip_value(depth + 1); });
      return r && ok_;
    }
    case 't': return skip_literal("true", 4);
    case 'f': return skip_literal("false", 5);
    case 'n': return skip_literal("null", 4);
    default:
      if (p_ < e_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return skip_number();
      fail();
      return false;
  }
}

bool Cursor::read_string(std::string& out) {
  if (peek() != '"') {
    skip_value();
    return false;
  }
  std::string_view raw;
  if (!raw_string(raw)) return false;
  if (raw.find('\\') == std::string_view::npos) out.assign(raw);
  else out = unescape(raw);
  if (!util::is_valid_utf8(out)) out = util::sanitize_utf8(out);
  return true;
}

std::optional<std::int64_t> Cursor::read_int() {
  char c = peek();
  if (!(c == '-' || (c >= '0' && c <= '9'))) {
    skip_value();
    return std::nullopt;
  }
  const char* s = p_;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    ++p_;
  }
  std::uint64_t v = 0;
  bool overflow = false;
  const char* d = p_;
  while (p_ < e_ && *p_ >= '0' && *p_ <= '9') {
    // Once set, v stays put while the remaining digits are consumed. At most 18 significant digits
    // are accepted, so the cast and negation below cannot overflow.
    if (v >= 100000000000000000ULL) overflow = true;  // beyond any count; no wrap-around
    else v = v * 10 + static_cast<std::uint64_t>(*p_ - '0');
    ++p_;
  }
  if (p_ == d) {
    fail();
    return std::nullopt;
  }
  if (p_ < e_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
    // Rewinds so that skip_number checks the whole number, fraction and exponent included.
    p_ = s;
    skip_number();
    return std::nullopt;
  }
  if (overflow) return std::nullopt;
  std::int64_t r = static_cast<std::int64_t>(v);
  return neg ? -r : r;
}

}  // namespace tavrolin::logs::scan
