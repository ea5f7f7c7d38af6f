/*
 * Pins the exact results of the text helpers: UTF-8 repair, UTF-16 conversion, JSON writing and
 * parsing, escape letters, typed JSON lookups and basic string operations. Inputs are literals
 * built inside each test and no state is shared, so the tests can run in any order. Bad input is
 * treated differently by direction: the converters and JSON writers substitute U+FFFD and carry
 * on, while the parser and getters return an empty result that callers must check.
 */
#include <gtest/gtest.h>

#include <string>

#include "tavrolin/util/escapes.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/utf8.h"

namespace tavrolin::util {
namespace {

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid text unchanged
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                              // truncated at the end
      {"\xE2\x82" "x", R + "x"},                // truncated inside: one replacement
      {"\xED\xA0\x80", R + R + R},              // an encoded surrogate
      {"\xC0\xAF", R + R},                      // overlong
      {"\xF4\x90\x80\x80", R + R + R + R},      // beyond U+10FFFF
  };
  // The number of replacements matters: a cut-off but so far valid prefix such as E2 82 collapses
  // into one, while bytes that cannot belong together count separately. After ED, A0 is not
  // allowed, so ED, A0 and 80 yield three.
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8(c.in), c.want) << c.in;
    EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.in)));
  }
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

TEST(Utf8, Utf16LoneSurrogatesBecomeReplacementAndPairsRoundTrip) {
  // The pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The literal is split before "b"
  // because b is a hex digit and would be read as part of the escape.
  EXPECT_EQ(utf16_to_utf8(u"a\xD83D\xDE00" "b"), "a\xF0\x9F\x98\x80" "b");
  // Only the unpaired unit is replaced; the "y" after it must survive.
  EXPECT_EQ(utf16_to_utf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16("caf\xC3\xA9 \xF0\x9F\x98\x80"), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(utf8_to_utf16("\xFF"), u"\uFFFD");
}

TEST(DumpSorted, MatchesTheStoredMetadataFormByteForByte) {
  Json v = Json::object();
  v["tier"] = nullptr;
  v["pid"] = 4242;
  v["command"] = "claude --model x";
  v["repo"] = "C:\\Users\\\xC3\xA9l\xC3\xA8ve \xF0\x9F\x98\x80\x01\"";
  v["nested"] = Json::object({{"z", 1.5}, {"a", Json::array({true, false, Json::object()})}});
  v["list"] = Json::array();
  EXPECT_EQ(dump_sorted(v),
            "{\"command\": \"claude --model x\", \"list\": [], "
            "\"nested\": {\"a\": [true, false, {}], \"z\": 1.5}, \"pid\": 4242, "
            "\"repo\": \"C:\\\\Users\\\\\\u00e9l\\u00e8ve \\ud83d\\ude00\\u0001\\\"\", \"tier\": null}");
  // Invalid UTF-8 in a string is written as U+FFFD instead of failing.
  EXPECT_EQ(dump_sorted(Json("a\xFF")), "\"a\\ufffd\"");
  EXPECT_EQ(dump_sorted(Json(-3)), "-3");
  // Unlike dump_sorted, this keeps insertion order, b before a, and writes no spaces.
  EXPECT_EQ(dump_ascii(OrderedJson::object({{"b", 1}, {"a", "\xC3\xA9"}})), "{\"b\":1,\"a\":\"\\u00e9\"}");
}

TEST(Escapes, LettersOfEachFormatBothWays) {
  struct Case {
    char character, letter;
  } cases[] = {{'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
  for (const auto& c : cases) {
    EXPECT_EQ(escape_letter(c.character), c.letter);
    EXPECT_EQ(escaped_char(c.letter), c.character);
  }
  // A format that knows fewer letters leaves the others alone.
  EXPECT_EQ(escape_letter('\b', "nrt"), '\0');
  EXPECT_EQ(escaped_char('f', "nrt"), '\0');
  EXPECT_EQ(escape_letter('\n', "nrt"), 'n');
  // '\0' means "no such letter". The letter u is refused because its escape needs hex digits after
  // it.
  for (char other : {'a', '"', '\\', '/', 'u', '\0', '\x01'}) {
    EXPECT_EQ(escape_letter(other), '\0') << int(other);
    EXPECT_EQ(escaped_char(other), '\0') << int(other);
  }
  EXPECT_EQ(dump_ascii(Json(std::string("\b\f\n\r\t\"\\\x01/", 9))), "\"\\b\\f\\n\\r\\t\\\"\\\\\\u0001/\"");
}

TEST(ParseJson, RefusesBadTextAndExcessiveNesting) {
  EXPECT_TRUE(parse_json("{\"a\": [1, {\"b\": null}]}").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("{\"a\": }").has_value());
  EXPECT_FALSE(parse_json("{\"a\": 1} trailing").has_value());
  // The parser refuses malformed UTF-8 and lone surrogate escapes instead of repairing them.
  EXPECT_FALSE(parse_json("\"\xFF\"").has_value());
  EXPECT_FALSE(parse_json("\"\\ud800\"").has_value());
  // Brackets the default depth limit: 64 levels pass, 65 fail.
  const std::string deep64 = std::string(64, '[') + std::string(64, ']');
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  EXPECT_TRUE(parse_json(deep64).has_value());
  EXPECT_FALSE(parse_json(deep65).has_value());
  // Must return empty without exhausting the stack.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')).has_value());
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(parse_json("[\"" + std::string(100, '[') + "\"]", 2).has_value());
  const auto ordered = parse_ordered_json("{\"b\": 1, \"a\": 2}");
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->begin().key(), "b");
}

TEST(JsonGetters, ReadOnlyTheRightType) {
  const Json o = *parse_json(R"({"s": "x", "i": 7, "f": 1.5, "big": 18446744073709551615, "o": {}, "a": []})");
  EXPECT_EQ(get_string(o, "s"), "x");
  EXPECT_FALSE(get_string(o, "i").has_value());
  EXPECT_EQ(get_int(o, "i"), 7);
  EXPECT_FALSE(get_int(o, "f").has_value());
  // 2^64 - 1 exceeds the signed 64-bit range, so the result is empty, not a wrapped value.
  EXPECT_FALSE(get_int(o, "big").has_value());
  EXPECT_EQ(get_number(o, "i"), 7.0);
  EXPECT_EQ(get_number(o, "f"), 1.5);
  EXPECT_NE(get_object(o, "o"), nullptr);
  EXPECT_EQ(get_object(o, "a"), nullptr);
  EXPECT_NE(get_array(o, "a"), nullptr);
  EXPECT_FALSE(get_string(Json::array({1}), "s").has_value());
  EXPECT_FALSE(get_int(o, "missing").has_value());
}

TEST(Strings, SplitJoinTrimAndCase) {
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  // Splitting yields one more piece than there are separators, so empty text gives one empty
  // piece, not an empty list.
  EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ","), "");
  EXPECT_EQ(trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(trim("   "), "");
  // The bytes of É pass through unchanged, as only A to Z are lowered.
  EXPECT_EQ(to_lower_ascii("Claude \xC3\x89"), "claude \xC3\x89");
  EXPECT_TRUE(iequals_ascii("LocalHost", "localhost"));
  EXPECT_FALSE(iequals_ascii("localhost", "localhost."));
}

}  // namespace
}  // namespace tavrolin::util
