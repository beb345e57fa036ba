/*
 * Feeds texts to the JSON parser and checks either the value tree it builds or the exact message
 * it fails with. Most tests are tables run through ParseOk and ParseError, which also check how
 * the error place is treated on success and on failure. The number, string and nesting tests work
 * on both sides of a limit, so a change that moves one shows up as a failed row. The last tests
 * cover member order, lookup by name and the sharing of containers between copies. The locale test
 * changes the environment and locale of the whole process and has to put both back before it ends.
 */
#include "qlx/update/json.h"

#include <fcntl.h>
#include "programs/child_process.h"
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

extern char** environ;

namespace qlx::update::json {
namespace {

using namespace std::string_literals;

// The error starts as "stale", so a failure that forgets to write its message does not match any
// expected one.
std::string ParseError(std::string_view text) {
  std::string error = "stale";
  const auto value = Parse(text, &error);
  EXPECT_FALSE(value.has_value()) << "parsed: " << text;
  return error;
}

Value ParseOk(std::string_view text) {
  std::string error = "untouched";
  const auto value = Parse(text, &error);
  EXPECT_TRUE(value.has_value()) << "text: " << text << " error: " << error;
  EXPECT_EQ(error, "untouched") << "a success must leave the error place alone";
  // A failed expectation does not stop the test, so a text that was wrongly refused comes back as
  // a null value and the caller's own checks go on.
  return value.value_or(Value{});
}

// Nested(3) is "[[[]]]": the depth is the number of arrays open at the innermost point.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text is a std::string because one row holds a NUL byte in the middle, where a plain C string
// would end.
struct ErrorCase {
  std::string text;
  std::string message;
};

// The first character picks the reader, and that explains many of the messages. Only a lower-case
// t, f or n starts a literal, so "tRUE" is a bad literal but "True" is a bad number. Whatever
// opens no string, array, object or literal goes to the number reader, and so do a byte order
// mark, a single quote and the ']' in "[1,]".
TEST(JsonParse, ReportsTheFirstFaultWithItsExactMessage) {
  // The message at the end of the text depends on what was due there: "[" still wants a value,
  // "[1" wants a comma or bracket, and "{" wants a name. A number ends where its grammar does, so
  // "012" is a complete 0 followed by unexpected text, and "0x10" likewise.
  const ErrorCase cases[] = {
      {"", "unexpected end of JSON"},
      {" \t\r\n", "unexpected end of JSON"},
      {"[", "unexpected end of JSON"},
      {"{\"a\":", "unexpected end of JSON"},
      {"\xEF\xBB\xBF{}", "invalid JSON number"},
      {"{} x", "unexpected text after the JSON value"},
      {"012", "unexpected text after the JSON value"},
      {"trues", "unexpected text after the JSON value"},
      {"[[]]]", "unexpected text after the JSON value"},
      {"tru", "invalid JSON literal"},
      {"nul", "invalid JSON literal"},
      {"fals", "invalid JSON literal"},
      {"nan", "invalid JSON literal"},
      {"tRUE", "invalid JSON literal"},
      {"True", "invalid JSON number"},
      {"NULL", "invalid JSON number"},
      {"NaN", "invalid JSON number"},
      {"Infinity", "invalid JSON number"},
      {"-Infinity", "invalid JSON number"},
      {"'a'", "invalid JSON number"},
      {"1.", "invalid JSON number"},
      {"1.e5", "invalid JSON number"},
      {"1e", "invalid JSON number"},
      {"1e+", "invalid JSON number"},
      {"1E-", "invalid JSON number"},
      {".5", "invalid JSON number"},
      {"+1", "invalid JSON number"},
      {"-", "invalid JSON number"},
      {"-a", "invalid JSON number"},
      {"0x10", "unexpected text after the JSON value"},
      {"1e400", "invalid JSON number"},
      {"-1e400", "invalid JSON number"},
      {"1e-400", "invalid JSON number"},
      {"1.7976931348623159e308", "invalid JSON number"},
      {"2.4703282292062327e-324", "invalid JSON number"},
      {"[1,]", "invalid JSON number"},
      {"[,1]", "invalid JSON number"},
      {"[1 2]", "expected ',' or ']' in a JSON array"},
      {"[1", "expected ',' or ']' in a JSON array"},
      {"[1}", "expected ',' or ']' in a JSON array"},
      {"{\"a\":1,}", "expected a JSON string"},
      {"{,}", "expected a JSON string"},
      {"{a:1}", "expected a JSON string"},
      {"{'a':1}", "expected a JSON string"},
      {"{", "expected a JSON string"},
      {"{\"a\":1,", "expected a JSON string"},
      {"{\"a\" 1}", "expected ':' after a JSON object key"},
      {"{\"a\"", "expected ':' after a JSON object key"},
      {"{\"a\":1 \"b\":2}", "expected ',' or '}' in a JSON object"},
      {"{\"a\":1", "expected ',' or '}' in a JSON object"},
      {"{\"a\":1]", "expected ',' or '}' in a JSON object"},
      {"{\"a\":1,\"a\":2}", "duplicate JSON object key"},
      {"{\"a\":1,\"\\u0061\":2}", "duplicate JSON object key"},
      {"{\"a\":{},\"b\":[],\"a\":null}", "duplicate JSON object key"},
      // The member's value is read before the name is checked.
      {"{\"a\":1,\"a\":x}", "invalid JSON number"},
      {"\"abc", "unfinished JSON string"},
      {"\"", "unfinished JSON string"},
      {"\"a\tb\"", "control character in a JSON string"},
      {"\"a\nb\"", "control character in a JSON string"},
      {"\"\x1F\"", "control character in a JSON string"},
      {"\"a\0b\""s, "control character in a JSON string"},
      {"\"\\", "unfinished escape in a JSON string"},
      {"\"\\v\"", "invalid escape in a JSON string"},
      {"\"\\x41\"", "invalid escape in a JSON string"},
      {"\"\\'\"", "invalid escape in a JSON string"},
      {"\"\\U0041\"", "invalid escape in a JSON string"},
      {"\"\\u12", "unfinished unicode escape in a JSON string"},
      {"\"\\u12\"", "unfinished unicode escape in a JSON string"},
      {"\"\\u12g4\"", "invalid unicode escape in a JSON string"},
      {"\"\\u 123\"", "invalid unicode escape in a JSON string"},
      {"\"\\uD83D\"", "unpaired high surrogate in a JSON string"},
      {"\"\\uD83D", "unpaired high surrogate in a JSON string"},
      {"\"\\uD83Dx\\uDE00\"", "unpaired high surrogate in a JSON string"},
      {"\"\\uD83D\\n\"", "unpaired high surrogate in a JSON string"},
      {"\"\\uD83D\\u0041\"", "invalid low surrogate in a JSON string"},
      {"\"\\uD83D\\uD83D\"", "invalid low surrogate in a JSON string"},
      // A fault inside the second half is not overwritten by the pair's own message.
      {"\"\\uD83D\\uDE0G\"", "invalid unicode escape in a JSON string"},
      {"\"\\uD83D\\uDE0", "unfinished unicode escape in a JSON string"},
      {"\"\\uDE00\"", "unpaired low surrogate in a JSON string"},
      {"\"\\udfff\\ud83d\"", "unpaired low surrogate in a JSON string"},
      {"\"\xFF\"", "invalid UTF-8 in a JSON string"},
      {"\"\x80\"", "invalid UTF-8 in a JSON string"},
      {"\"\xC3\"", "invalid UTF-8 in a JSON string"},
      {"\"\xC3\x41\"", "invalid UTF-8 in a JSON string"},
      {"\"\xE2\x82\"", "invalid UTF-8 in a JSON string"},
      {"\"\xF0\x9F\x98\"", "invalid UTF-8 in a JSON string"},
      {"\"\xF8\x88\x80\x80\x80\"", "invalid UTF-8 in a JSON string"},
      {"{\"\xFF\":1}", "invalid UTF-8 in a JSON string"},
      // The inner fault wins over the enclosing containers' own messages.
      {"[{\"a\":[1,tru]}]", "invalid JSON literal"},
      {Nested(65), "JSON nesting is too deep"},
      {"{\"a\":" + Nested(64) + "}", "JSON nesting is too deep"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError(c.text), c.message) << "text: " << c.text;
  }
}

TEST(JsonParse, WithoutAnErrorPlaceStillFails) {
  // The text is broken on purpose: the parser reaches the point where it would report a message
  // and has no place to put it. The next line leaves the argument out altogether.
  EXPECT_FALSE(Parse("[1,", nullptr).has_value());
  EXPECT_TRUE(Parse("[1]").has_value());
}

TEST(JsonParse, AcceptsEveryKindAtTheTopWithSurroundingWhiteSpace) {
  EXPECT_EQ(ParseOk(" \t\r\nnull\n").kind, Kind::Null);
  const Value t = ParseOk("true");
  EXPECT_EQ(t.kind, Kind::Bool);
  EXPECT_TRUE(t.boolean);
  const Value f = ParseOk("false ");
  EXPECT_EQ(f.kind, Kind::Bool);
  EXPECT_FALSE(f.boolean);
  EXPECT_EQ(ParseOk("\"x\"").text, "x");
  EXPECT_EQ(ParseOk("7").integer, 7);

  const Value empty_array = ParseOk("[ ]");
  ASSERT_EQ(empty_array.kind, Kind::Array);
  // An empty container is a pointer to an empty container, not a null pointer, so code that has
  // checked the kind can go through it without a second check.
  ASSERT_TRUE(empty_array.array);
  EXPECT_TRUE(empty_array.array->empty());
  const Value empty_object = ParseOk("{\r\n}");
  ASSERT_EQ(empty_object.kind, Kind::Object);
  ASSERT_TRUE(empty_object.object);
  EXPECT_TRUE(empty_object.object->empty());
}

TEST(JsonParse, NewValueIsNullWithEverythingEmpty) {
  const Value v;
  EXPECT_EQ(v.kind, Kind::Null);
  EXPECT_FALSE(v.boolean);
  EXPECT_EQ(v.number, 0.0);
  EXPECT_EQ(v.integer, 0);
  // The integer is 0 here but is_integer is false, so a 0 in that field means something only when
  // the flag is set.
  EXPECT_FALSE(v.is_integer);
  EXPECT_TRUE(v.text.empty());
  EXPECT_FALSE(v.array);
  EXPECT_FALSE(v.object);
}

TEST(JsonParse, AcceptsSixtyFourNestedContainers) {
  Value v = ParseOk(Nested(64));
  int depth = 0;
  // The loop stops at the innermost array, which is empty and so is not counted: 64 arrays give a
  // depth of 63.
  while (v.kind == Kind::Array && !v.array->empty()) {
    ++depth;
    v = v.array->front();
  }
  EXPECT_EQ(depth, 63);
  // Assigned from its own member: the object it replaces holds the source.
  Value holder = ParseOk(R"({"inner":{"name":"kept","list":[1,2]}})");
  holder = *holder.Find("inner");
  ASSERT_EQ(holder.kind, Kind::Object);
  ASSERT_NE(holder.Find("name"), nullptr);
  EXPECT_EQ(holder.Find("name")->text, "kept");
  // The copy shares the array with the object that holder still owns, so the array outlives that
  // object when the next line replaces it. This covers assignment by move, after the assignment by
  // copy above.
  Value list = *holder.Find("list");
  holder = std::move(list);
  ASSERT_EQ(holder.kind, Kind::Array);
  EXPECT_EQ(holder.array->size(), 2u);
  std::string objects;
  // 63 opened objects and the innermost "{}" make 64, exactly the limit, so objects are counted
  // the same way as arrays.
  for (int i = 0; i < 63; ++i) objects += "{\"k\":";
  objects += "{}" + std::string(63, '}');
  EXPECT_EQ(ParseOk(objects).kind, Kind::Object);
  // Depth counts open containers only: siblings do not add up.
  // g++ 12 at -O3 warns of an overlapping copy that cannot happen when a literal is joined to a string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  std::string siblings = "[" + Nested(63) + "," + Nested(63) + "]";
#pragma GCC diagnostic pop
  // The outer array and 63 inside it reach 64 twice over, with 127 arrays in the text. A count
  // that did not go down at each closing bracket would refuse the second one.
  EXPECT_EQ(ParseOk(siblings).array->size(), 2u);
}

TEST(JsonParse, DeeplyNestedHostileInputFailsWithoutExhaustingTheStack) {
  // The text is also unfinished, so the nesting message shows that the parser gives up at the 65th
  // bracket instead of descending to the end of the text first.
  EXPECT_EQ(ParseError(std::string(1'000'000, '[')), "JSON nesting is too deep");
  std::string objects;
  for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
  EXPECT_EQ(ParseError(objects), "JSON nesting is too deep");
}

// The double is expected for each number; the integer counts only when is_integer is true and is 0
// otherwise.
struct NumberCase {
  std::string text;
  double number;
  bool is_integer;
  std::int64_t integer;
};

TEST(JsonParse, NumbersAreExactIntegersAndCorrectlyRoundedDoubles) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // A number is an integer only if it is written without fraction or exponent and fits 64 bits:
  // "1.0" and "1e2" are doubles, and 9223372036854775808, one above the largest, is a double too.
  // A zero may carry an exponent of any size shown here, since its value is exactly zero, while
  // "1e-400" in the error table is refused because it would turn into zero.
  const NumberCase cases[] = {
      {"0", 0.0, true, 0},
      {"-0", -0.0, true, 0},
      {"0.0", 0.0, false, 0},
      {"0e-999", 0.0, false, 0},
      {"0e-400", 0.0, false, 0},
      {"-0.0E+5", -0.0, false, 0},
      {"42", 42.0, true, 42},
      {"-17", -17.0, true, -17},
      {"9223372036854775807", 9223372036854775807.0, true, kMax},
      {"-9223372036854775808", -9223372036854775808.0, true, kMin},
      {"9223372036854775808", 9223372036854775808.0, false, 0},
      {"-9223372036854775809", -9223372036854775809.0, false, 0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0, false, 0},
      // Beyond 2^53 the double rounds while the integer stays exact.
      {"9007199254740993", 9007199254740992.0, true, 9007199254740993},
      {"1.0", 1.0, false, 0},
      {"1e2", 100.0, false, 0},
      {"1E+2", 100.0, false, 0},
      {"2.5e-3", 0.0025, false, 0},
      {"0.1", 0.1, false, 0},
      {"-123.456e7", -1234560000.0, false, 0},
      {"1.7976931348623157e308", 1.7976931348623157e308, false, 0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308, false, 0},
      {"4e-320", 4e-320, false, 0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324, false, 0},
      // Halfway cases that a naive digit-by-digit conversion rounds wrongly.
      {"9007199254740993.0", 9007199254740992.0, false, 0},
      {"2.0000000000000002220446049250313080847263336181640625", 2.0, false, 0},
      {"2.00000000000000022204460492503130808472633361816406251", 2.0000000000000004, false, 0},
      {"1.00000000000000011102230246251565404236316680908203125", 1.0, false, 0},
      {"1.000000000000000111022302462515654042363166809082031251", 1.0000000000000002, false, 0},
  };
  for (const auto& c : cases) {
    const Value v = ParseOk(c.text);
    EXPECT_EQ(v.kind, Kind::Number) << c.text;
    // The comparison is exact, not within a tolerance, because the last bit of the rounding is
    // what the halfway rows test.
    EXPECT_EQ(v.number, c.number) << c.text;
    // Negative zero compares equal to zero, so the sign of "-0" needs a check of its own. Its
    // integer is plain 0.
    EXPECT_EQ(std::signbit(v.number), std::signbit(c.number)) << c.text;
    EXPECT_EQ(v.is_integer, c.is_integer) << c.text;
    EXPECT_EQ(v.integer, c.integer) << c.text;
  }
}

// Builds a private locale whose decimal separator is a comma, since the machine may have
// none installed; its name is "comma.UTF-8" below LOCPATH `dir`.
bool MakeCommaLocale(const std::filesystem::path& dir) {
  const auto source = dir / "comma.src";
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // on disk before localedef reads it.
  std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
  const std::string source_arg = source.string();
  const std::string target_arg = (dir / "comma.UTF-8").string();
  // The option -c makes localedef write its output in spite of warnings, which this source with a
  // single category brings about.
  const pid_t pid = cvn::testing::SpawnChild({"localedef", "-c", "-f", "UTF-8", "-i", source_arg, target_arg}, nullptr);
  const bool spawned = pid > 0;
  if (!spawned) return false;
  int status = 0;
  // The check below looks for a file the child writes, so the child has to be finished first.
  waitpid(pid, &status, 0);
  // Missing categories make localedef answer 1 while still writing the locale.
  return std::filesystem::exists(dir / "comma.UTF-8" / "LC_NUMERIC");
}

TEST(JsonParse, NumbersIgnoreTheProcessLocale) {
  // mkdtemp writes the chosen name over the X characters, so this must be an array of its own and
  // not a pointer to a literal.
  char dir_template[] = "/tmp/qlx_json_locale_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  const std::filesystem::path dir = dir_template;
  const char* previous_path = std::getenv("LOCPATH");
  // Copied, because the setenv below may invalidate the pointer that getenv gave. Unset and empty
  // are kept apart, so that an unset variable can be unset again.
  const std::optional<std::string> saved_path = previous_path ? std::optional<std::string>(previous_path) : std::nullopt;
  // Also a copy: the next setlocale call may overwrite the string returned here.
  const std::string saved_locale = std::setlocale(LC_NUMERIC, nullptr);

  bool switched = false;
  if (MakeCommaLocale(dir)) {
    setenv("LOCPATH", dir.c_str(), 1);
    // setlocale gives null when the locale cannot be loaded, and then the separator is not looked
    // at. Asking for the separator itself proves that the comma is in force; without that the
    // checks below would pass without testing anything.
    switched = std::setlocale(LC_NUMERIC, "comma.UTF-8") && std::string(std::localeconv()->decimal_point) == ",";
  }
  // With this locale strtod would stop at the point and read "1.5" as 1. The reverse must hold
  // too: "1,5" is the number 1 followed by unexpected text. These are expectations and not
  // assertions, since an assertion would leave the test before the locale is put back.
  if (switched) {
    EXPECT_EQ(ParseOk("1.5").number, 1.5);
    EXPECT_EQ(ParseOk("-2.25e-1").number, -0.225);
    EXPECT_EQ(ParseError("1,5"), "unexpected text after the JSON value");
  }
  std::setlocale(LC_NUMERIC, saved_locale.c_str());
  if (saved_path) {
    setenv("LOCPATH", saved_path->c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  std::filesystem::remove_all(dir);
  // GTEST_SKIP returns from the test, so it stands after the clean-up.
  if (!switched) GTEST_SKIP() << "could not make a decimal-comma locale (localedef missing?)";
}

TEST(JsonParse, LongNumberTextsConvertCorrectly) {
  // g++ 12 at -O3 warns of an overlapping copy that cannot happen when a literal is joined to a string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  const std::string many_digits = "1" + std::string(5000, '0');
#pragma GCC diagnostic pop
  // A 1 with 5000 zeros is far above the largest double, and such a number is refused rather than
  // read as infinity.
  EXPECT_EQ(ParseError(many_digits), "invalid JSON number");
  const std::string tiny = "0." + std::string(5000, '0') + "1";
  // The value is not zero but too small for a double, so it is refused instead of quietly becoming
  // 0.
  EXPECT_EQ(ParseError(tiny), "invalid JSON number");
  const std::string long_one = "1." + std::string(5000, '0') + "1";
  // A long text is no fault in itself. The last digit lies far below the precision of a double, so
  // the value rounds to exactly 1.
  EXPECT_EQ(ParseOk(long_one).number, 1.0);
}

TEST(JsonParse, StringsDecodeEscapesAndEncodeUtf8) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // The escapes sit on the edges of the UTF-8 lengths: 07FF is the last with two bytes and 0800
  // the first with three. A surrogate pair is joined before encoding: D83D and DE00 give 10000 +
  // (3D << 10) + 200 = 1F600 in hexadecimal, which takes four bytes. A NUL is accepted as an
  // escape, though the raw byte is refused in the error table.
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
      {R"("\u07FF\u0800\uFFFF")", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\ud800\udc00")", "\xF0\x90\x80\x80"},
      {R"("a\u0000b")", "a\0b"s},
      {"\"\x7F \xC3\xA9\"", "\x7F \xC3\xA9"},
      // Structure only: overlong forms, encoded surrogates and values above U+10FFFF pass.
      {"\"\xC0\x80\"", "\xC0\x80"},
      {"\"\xED\xA0\x80\"", "\xED\xA0\x80"},
      {"\"\xF7\xBF\xBF\xBF\"", "\xF7\xBF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    const Value v = ParseOk(c.text);
    EXPECT_EQ(v.kind, Kind::String) << c.text;
    EXPECT_EQ(v.text, c.decoded) << c.text;
  }
}

TEST(JsonParse, LongPlainRunsStopAtEveryQuoteBackslashControlAndBadByte) {
  // The reader skips plain bytes in whole words; a special byte at any offset must still count.
  for (std::size_t at = 0; at < 24; ++at) {
    // The two runs always add up to 23 bytes, so the special byte moves through each of the 24
    // places while the length of the string stays the same.
    const std::string before(at, 'a');
    const std::string after(23 - at, 'b');
    const std::string plain = before + after;
    EXPECT_EQ(ParseOk("\"" + before + "\\n" + after + "\"").text, before + "\n" + after) << at;
    // The inner quote ends the string early, and what follows it is text after the value. At the
    // last offset that is just the final quote.
    EXPECT_EQ(ParseError("\"" + before + "\"" + after + "\""), "unexpected text after the JSON value") << at;
    EXPECT_EQ(ParseError("\"" + before + "\x1F" + after + "\""), "control character in a JSON string") << at;
    EXPECT_EQ(ParseError("\"" + before + "\x01" + after + "\""), "control character in a JSON string") << at;
    // Built by length, because a literal holding only a NUL would be joined as an empty C string
    // and add nothing.
    EXPECT_EQ(ParseError("\"" + before + std::string(1, '\0') + after + "\""), "control character in a JSON string") << at;
    EXPECT_EQ(ParseError("\"" + before + "\xFF" + after + "\""), "invalid UTF-8 in a JSON string") << at;
    // This byte announces a second one that must continue it. What follows is a plain 'b', or the
    // closing quote at the last offset, and neither does.
    EXPECT_EQ(ParseError("\"" + before + "\xC3" + after + "\""), "invalid UTF-8 in a JSON string") << at;
    EXPECT_EQ(ParseOk("\"" + before + "\xC3\xA9" + after + "\"").text, before + "\xC3\xA9" + after) << at;
    // Neighbours of the special bytes that must pass as plain: a space is the first byte above the
    // control characters, and '!' comes right before the quote. A word-wide test that is off by
    // one would stop at them.
    EXPECT_EQ(ParseOk("\"" + before + "\x20\x7F!" + after + "\"").text, before + " \x7F!" + after) << at;
    EXPECT_EQ(ParseError("\"" + plain), "unfinished JSON string") << at;
  }
}

TEST(JsonParse, ObjectsKeepMembersOrderedByNameAndArraysInTextOrder) {
  const Value v = ParseOk(R"({"b":[3,1,2],"a":{"z":null},"\u00e9":true,"B":"x","":0})");
  ASSERT_EQ(v.kind, Kind::Object);
  std::vector<std::string> names;
  for (const auto& [name, member] : *v.object) names.push_back(name);
  // The order is by bytes, not by alphabet or position in the text: the empty name first, then
  // capital B before the small letters, and the two-byte name last.
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "a", "b", "\xC3\xA9"}));

  const Value* b = v.Find("b");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->kind, Kind::Array);
  ASSERT_EQ(b->array->size(), 3u);
  EXPECT_EQ((*b->array)[0].integer, 3);
  EXPECT_EQ((*b->array)[1].integer, 1);
  EXPECT_EQ((*b->array)[2].integer, 2);
  ASSERT_TRUE(v.Find("a"));
  EXPECT_EQ(v.Find("a")->Find("z")->kind, Kind::Null);
  EXPECT_TRUE(v.Find("\xC3\xA9"));
  EXPECT_TRUE(v.Find(""));
}

TEST(JsonFind, IsByteExactAndOnlyForObjects) {
  const Value v = ParseOk(R"({"name":"a","Name2":1})");
  EXPECT_TRUE(v.Find("name"));
  EXPECT_FALSE(v.Find("Name"));
  EXPECT_FALSE(v.Find("name "));
  // The name asked for has a NUL as its sixth byte. A lookup that treated it as a C string would
  // stop there and wrongly find "Name2".
  EXPECT_FALSE(v.Find("Name2\0"s));
  // Asking a value of another kind gives null and is not an error, even for an array that contains
  // the string "name".
  for (const char* text : {"[\"name\"]", "\"name\"", "1", "true", "null"}) {
    EXPECT_FALSE(ParseOk(text).Find("name")) << text;
  }
  // A new value has no object behind it, so Find has to answer before it follows that pointer.
  EXPECT_FALSE(Value{}.Find(""));
}

TEST(JsonValue, CopiesShareTheirContainers) {
  const Value v = ParseOk(R"({"list":[1,2]})");
  const Value copy = v;
  // Compares the pointers, not the contents: copying a value does not copy the tree below it. The
  // nested list is the same one as well, since both lookups go through the shared object.
  EXPECT_EQ(copy.object.get(), v.object.get());
  EXPECT_EQ(copy.Find("list")->array.get(), v.Find("list")->array.get());
}

}  // namespace
}  // namespace qlx::update::json
