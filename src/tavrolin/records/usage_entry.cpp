#include "tavrolin/records/usage_entry.h"

namespace tavrolin::usage {

std::optional<std::string> entry_id(const UsageEntry& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("sessionId");
  if (it == entry.end()) return std::nullopt;
  const util::Json& v = *it;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u == 0) return std::nullopt;
      return std::to_string(u);
    }
    auto i = v.get<std::int64_t>();
    if (i == 0) return std::nullopt;
    return std::to_string(i);
  }
  if (v.is_number_float()) {
    if (v.get<double>() == 0.0) return std::nullopt;
    return util::dump_ascii(v);
  }
  if (v.is_boolean()) {
    if (!v.get<bool>()) return std::nullopt;
    return std::string("true");
  }
  return std::nullopt;  // null, arrays and objects carry no id
}

}  // namespace tavrolin::usage
