#include "tavrolin/util/json.h"

#include <cstdio>

#include "tavrolin/util/escapes.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::util {
namespace {

// Nesting depth of arrays and objects, counted outside strings; the text is
// refused before parsing when it goes deeper than `max_depth`.
bool depth_within(std::string_view text, std::size_t max_depth) {
  // With max_depth 2, "[[]]" passes and "[[[" is refused at the third bracket. Bracket kinds are
  // not matched here; the parser rejects mismatches.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it are not counted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

template <class J>
std::optional<J> parse_any(std::string_view text, std::size_t max_depth) {
  // JSON allows no raw NUL (an escaped one is text); the parser would stop at
  // one and accept the rest unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!depth_within(text, max_depth) || !is_valid_utf8(text)) return std::nullopt;
  try {
    J value = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;  // outside text the parser refused
  }
}

void append_hex4(std::string& out, unsigned v) {
  // The escape takes six characters plus the terminating NUL, so it fits in eight bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFF);
  out += buf;
}

void write_string(std::string& out, const std::string& raw) {
  const std::string s = sanitize_utf8(raw);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      const char c = static_cast<char>(b0);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (const char letter = escape_letter(c)) {
        out += '\\';
        out += letter;
      } else if (b0 < 0x20) {
        append_hex4(out, b0);
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    std::uint32_t cp = next_code_point(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_hex4(out, 0xD800 + (cp >> 10));
      append_hex4(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_hex4(out, cp);
    }
  }
  out += '"';
}

// Recurses once per nesting level, so stack use follows the depth of the value. Only parsed values
// have a depth limit; one built in code has none here.
void write_sorted(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      // Json keeps object keys in byte order, which for UTF-8 is code-point order.
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        write_string(out, it.key());
        out += ": ";
        write_sorted(out, it.value());
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        write_sorted(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out += v.dump();
      break;
    // Null lands here, as do binary and discarded values, which have no JSON text form.
    default:
      out += "null";
  }
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::size_t max_depth) {
  return parse_any<Json>(text, max_depth);
}

std::optional<OrderedJson> parse_ordered_json(std::string_view text, std::size_t max_depth) {
  return parse_any<OrderedJson>(text, max_depth);
}

std::string dump_sorted(const Json& value) {
  std::string out;
  try {
    write_sorted(out, value);
  } catch (const std::exception&) {
    // A value the writer cannot write (invalid text it was handed).
    return "null";
  }
  return out;
}

std::string dump_ascii(const OrderedJson& value) {
  try {
    return value.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace);
  } catch (const std::exception&) {
    // A value the writer cannot write.
    return "null";
  }
}

std::string dump_ascii(const Json& value) {
  try {
    return value.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace);
  } catch (const std::exception&) {
    // A value the writer cannot write.
    return "null";
  }
}

namespace {
// The pointer refers into obj and owns nothing: it is valid only while obj lives and the member is
// not removed or moved. A key holding JSON null is still found, and the getters then reject it by
// type.
const Json* find_key(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> get_string(const Json& obj, std::string_view key) {
  const Json* v = find_key(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> get_int(const Json& obj, std::string_view key) {
  const Json* v = find_key(obj, key);
  if (!v) return std::nullopt;
  // Unsigned must be tested first, because is_number_integer is also true for unsigned values.
  // Without the range check, 9223372036854775808 would turn negative; here it gives nothing. A
  // float such as 3.0 gives nothing either.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> get_number(const Json& obj, std::string_view key) {
  const Json* v = find_key(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  // Integers are converted too, and those beyond 2^53 may be rounded.
  return v->get<double>();
}

const Json* get_object(const Json& obj, std::string_view key) {
  const Json* v = find_key(obj, key);
  return v && v->is_object() ? v : nullptr;
}

const Json* get_array(const Json& obj, std::string_view key) {
  const Json* v = find_key(obj, key);
  return v && v->is_array() ? v : nullptr;
}

}  // namespace tavrolin::util
