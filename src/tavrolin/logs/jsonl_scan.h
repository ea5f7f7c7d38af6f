// A fast, bounded scanner for the JSON Lines logs the tools write.
//
// The logs are mostly long message bodies that the readers never look at, so a
// line is first checked for the key it must hold, then walked once: members of
// interest are read, every other value is skipped with memchr over its strings
// and never copied. The walk checks the line's structure (balanced brackets,
// terminated strings, literals, numbers, nothing after the value) so a
// truncated or garbled line is rejected as a whole; nesting is bounded.
// Escapes in strings that are skipped are not checked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/log_file.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs::scan {

inline constexpr int MAX_DEPTH = 64;

// Largest token count taken as a count: integers JSON writers can hold exactly.
inline constexpr std::int64_t MAX_COUNT = (std::int64_t{1} << 53) - 1;

class Cursor {
 public:
  Cursor(const char* begin, const char* end) : p_(begin), e_(end) {}
  explicit Cursor(std::string_view s) : p_(s.data()), e_(s.data() + s.size()) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; p_ = e_; }
  void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() {
    ws();
    return p_ == e_;
  }
  // The next non-blank character, or 0 at the end.
  char peek() {
    ws();
    return p_ < e_ ? *p_ : '\0';
  }
  const char* pos() const { return p_; }

  // Skips any value. False (and the cursor failed) on malformed input.
  bool skip_value(int depth = 0);
  // Reads a string value into `out` (escapes decoded, invalid UTF-8 replaced).
  // On another kind of value: skips it and returns false (the cursor stays ok).
  bool read_string(std::string& out);
  // Reads an integer value; returns nothing (cursor ok) for any other value,
  // including numbers with a fraction or exponent and integers out of range.
  std::optional<std::int64_t> read_int();
  // Calls f(key, cursor) for each member of the object at the cursor; f must
  // consume the value. Returns false when the value is not an object (it is
  // skipped) or is malformed (cursor failed). Sets `members` to their count.
  template <class F>
  bool for_each_member(int depth, F&& f, int* members = nullptr);
  // Same for an array's elements: f(cursor) consumes one element.
  template <class F>
  bool for_each_element(int depth, F&& f);

 private:
  bool skip_string();
  bool skip_number();
  bool skip_literal(const char* word, std::size_t n);
  // The raw text between the quotes of a string at the cursor (escapes kept).
  bool raw_string(std::string_view& raw);
  // Steps into the object or array `open` begins. False when the value is
  // another kind (skipped) or nested too deep (the cursor failed).
  bool enter(char open, int depth);
  // Steps past `close` when it is next.
  bool closes(char close);
  // After a member or element: true past a ',', false past `close` (the
  // cursor still ok) or at anything else (the cursor failed).
  bool more(char close);

  const char* p_;
  const char* e_;
  bool ok_ = true;
};

// Decodes a key or string's raw text (between the quotes).
std::string unescape(std::string_view raw);

inline bool Cursor::enter(char open, int depth) {
  if (peek() != open) {
    skip_value(depth);
    return false;
  }
  if (depth >= MAX_DEPTH) {
    fail();
    return false;
  }
  ++p_;
  return true;
}

inline bool Cursor::closes(char close) {
  if (peek() != close) return false;
  ++p_;
  return true;
}

inline bool Cursor::more(char close) {
  if (peek() == ',') {
    ++p_;
    return true;
  }
  if (!closes(close)) fail();
  return false;
}

template <class F>
bool Cursor::for_each_member(int depth, F&& f, int* members) {
  if (members) *members = 0;
  if (!enter('{', depth)) return false;
  if (closes('}')) return true;
  do {
    if (peek() != '"') {
      fail();
      return false;
    }
    std::string_view raw;
    if (!raw_string(raw)) return false;
    if (peek() != ':') {
      fail();
      return false;
    }
    ++p_;
    ws();
    if (raw.find('\\') == std::string_view::npos) {
      f(raw, *this);
    } else {
      std::string key = unescape(raw);
      f(std::string_view(key), *this);
    }
    if (!ok_) return false;
    if (members) ++*members;
  } while (more('}'));
  return ok_;
}

template <class F>
bool Cursor::for_each_element(int depth, F&& f) {
  if (!enter('[', depth)) return false;
  if (closes(']')) return true;
  do {
    ws();
    f(*this);
    if (!ok_) return false;
  } while (more(']'));
  return ok_;
}

// A token count: a non-negative integer up to MAX_COUNT, else 0.
inline std::int64_t read_count(Cursor& c) {
  auto v = c.read_int();
  return (v && *v >= 0 && *v <= MAX_COUNT) ? *v : 0;
}

// Streams the lines of `file` between byte offsets [from, to). Every line that
// ends in "\n" is passed to on_line(line, true) and advances `committed` past
// its newline; a final piece without a newline is passed as on_line(piece,
// false) and does not. Lines longer than MAX_LOG_LINE_BYTES are skipped
// without being held. A UTF-8 BOM at offset 0 is dropped. `bytes_read` grows
// by what was read. An on_line that returns bool stops the stream by
// returning false. Throws LogReadError on a read error.
template <class F>
void stream_lines(platform::LogFile& file, std::uint64_t from, std::uint64_t to,
                  std::uint64_t& committed, std::uint64_t& bytes_read, F&& on_line);

// Parses one line as an object, calling f(key, cursor) per top-level member.
// True only when the whole line is one well-formed object. A raw NUL byte
// anywhere makes the line malformed, as it does for util::parse_json.
template <class F>
bool parse_object_line(std::string_view line, F&& f) {
  if (std::memchr(line.data(), '\0', line.size()) != nullptr) return false;
  Cursor c(line);
  bool is_object = c.for_each_member(0, f);
  return is_object && c.ok() && c.at_end();
}

namespace detail {
// on_line's answer: true (go on) for one that returns nothing.
template <class F>
bool line_goes_on(F& on_line, std::string_view line, bool complete) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view, bool>, bool>) {
    return on_line(line, complete);
  } else {
    on_line(line, complete);
    return true;
  }
}
}  // namespace detail

template <class F>
void stream_lines(platform::LogFile& file, std::uint64_t from, std::uint64_t to,
                  std::uint64_t& committed, std::uint64_t& bytes_read, F&& on_line) {
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  constexpr std::size_t MAX_CAP = MAX_LOG_LINE_BYTES + CHUNK;
  committed = from;
  if (to <= from) return;
  std::size_t cap = CHUNK;
  std::string buf(cap, '\0');
  std::uint64_t base = from;  // file offset of buf[0]
  std::size_t len = 0;        // valid bytes in buf
  std::size_t start = 0;      // start of the current line in buf
  std::size_t scan = 0;       // where to look for the next newline
  bool discarding = false;    // inside a line longer than the bound
  bool first = (from == 0);
  bool eof = false;
  while (true) {
    if (!eof) {
      std::uint64_t want64 = to - (base + len);
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(want64, cap - len));
      if (want > 0) {
        auto got = file.read_at(base + len, buf.data() + len, want);
        if (!got) throw LogReadError("log file read failed");
        bytes_read += *got;
        len += *got;
        if (*got == 0) eof = true;
      }
      if (base + len >= to) eof = true;
      if (first) {
        first = false;
        if (len >= 3 && std::memcmp(buf.data(), "\xEF\xBB\xBF", 3) == 0) start = scan = 3;
      }
    }
    while (scan < len) {
      const char* nl = static_cast<const char*>(std::memchr(buf.data() + scan, '\n', len - scan));
      if (!nl) {
        scan = len;
        break;
      }
      std::size_t at = static_cast<std::size_t>(nl - buf.data());
      const bool go_on = discarding || at - start > MAX_LOG_LINE_BYTES ||
                         detail::line_goes_on(on_line, std::string_view(buf.data() + start, at - start), true);
      discarding = false;
      committed = base + at + 1;
      if (!go_on) return;
      start = scan = at + 1;
    }
    if (eof) {
      if (!discarding && start < len && len - start <= MAX_LOG_LINE_BYTES)
        detail::line_goes_on(on_line, std::string_view(buf.data() + start, len - start), false);
      return;
    }
    // Keep the unfinished line at the front of the buffer.
    std::size_t rest = len - start;
    if (discarding || rest > MAX_LOG_LINE_BYTES) {
      discarding = true;
      base += len;
      len = start = scan = 0;
      continue;
    }
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, rest);
      base += start;
      len = rest;
      scan = rest;
      start = 0;
    }
    if (len == cap && cap < MAX_CAP) {
      cap = std::min(cap * 2, MAX_CAP);
      buf.resize(cap);
    }
  }
}

}  // namespace tavrolin::logs::scan
