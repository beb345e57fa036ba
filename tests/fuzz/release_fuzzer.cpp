// libFuzzer target over the update client's readers of outside input: the JSON reader,
// the release record, semantic versions and the digest and address rules. Besides
// crash-freedom it checks the readers' contracts and aborts when one is broken.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qlx/update/json.h"
#include "qlx/update/release.h"
#include "qlx/update/semantic_version.h"

namespace {

using qlx::update::SemanticVersion;
namespace json = qlx::update::json;

// Every input goes through the same four checks, one after another and with no state carried
// between them. Each check runs a reader and, where the input is accepted, tests the result
// against something computed separately: a second parse of its own output, another reader's answer
// or a plain string rule. A broken condition ends in abort, which libFuzzer records as a crash
// together with the input. Rejected input is a normal outcome, though the JSON and release readers
// must then also give a reason.
void Check(bool condition) {
  if (!condition) std::abort();
}

// The closed set of errors the JSON reader may give. CheckJson aborts on any other text, so a
// message reworded or added in the reader has to change here too.
constexpr std::string_view kJsonMessages[] = {
    "unexpected end of JSON",
    "unexpected text after the JSON value",
    "JSON nesting is too deep",
    "invalid JSON literal",
    "invalid JSON number",
    "expected ',' or ']' in a JSON array",
    "expected ',' or '}' in a JSON object",
    "expected ':' after a JSON object key",
    "duplicate JSON object key",
    "expected a JSON string",
    "unfinished JSON string",
    "control character in a JSON string",
    "unfinished escape in a JSON string",
    "invalid escape in a JSON string",
    "unfinished unicode escape in a JSON string",
    "invalid unicode escape in a JSON string",
    "unpaired high surrogate in a JSON string",
    "invalid low surrogate in a JSON string",
    "unpaired low surrogate in a JSON string",
    "invalid UTF-8 in a JSON string",
};

bool IsJsonMessage(std::string_view message) {
  return std::find(std::begin(kJsonMessages), std::end(kJsonMessages), message) != std::end(kJsonMessages);
}

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendNumber(std::string& out, const json::Value& v) {
  char buffer[64];
  if (v.is_integer) {
    // An integer zero has no sign, so the minus of -0 comes from the double. For -5 nothing is
    // added, as to_chars writes that minus itself.
    if (std::signbit(v.number)) out += v.integer == 0 ? "-" : "";
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.integer);
    out.append(buffer, r.ptr);
    return;
  }
  // Without a precision, to_chars gives the shortest text that reads back to the same double,
  // which the bitwise comparison in SameValue relies on. A value of 2 prints as "2" and gains ".0"
  // below, while 1e+30 already has its exponent.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.number);
  std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
  out += text;
  // Keep it a non-integer number when read back.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void Serialize(std::string& out, const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null: out += "null"; break;
    case json::Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case json::Kind::Number: AppendNumber(out, v); break;
    case json::Kind::String: AppendQuoted(out, v.text); break;
    case json::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& element : *v.array) {
        if (!first) out += ',';
        first = false;
        Serialize(out, element);
      }
      out += ']';
      break;
    }
    case json::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : *v.object) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, name);
        out += ':';
        Serialize(out, member);
      }
      out += '}';
      break;
    }
  }
}

bool SameValue(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case json::Kind::Null: return true;
    case json::Kind::Bool: return a.boolean == b.boolean;
    case json::Kind::Number:
      // Comparing the bytes tells -0 from 0, which == would call equal.
      return std::memcmp(&a.number, &b.number, sizeof a.number) == 0 && a.is_integer == b.is_integer &&
             a.integer == b.integer;
    case json::Kind::String: return a.text == b.text;
    case json::Kind::Array:
      // The four-iterator form returns false when the lengths differ, so neither array is read
      // past its end.
      return std::equal(a.array->begin(), a.array->end(), b.array->begin(), b.array->end(), SameValue);
    case json::Kind::Object:
      return std::equal(a.object->begin(), a.object->end(), b.object->begin(), b.object->end(),
                        [](const auto& x, const auto& y) { return x.first == y.first && SameValue(x.second, y.second); });
  }
  return false;
}

bool IsLowerSha256Hex(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void CheckJson(std::string_view text) {
  // A marker value: success must leave the error string alone, and failure must replace it with a
  // listed message.
  std::string error = "untouched";
  const auto value = json::Parse(text, &error);
  if (!value) {
    Check(IsJsonMessage(error));
    return;
  }
  Check(error == "untouched");
  std::string again;
  Serialize(again, *value);
  std::string second_error;
  const auto reparsed = json::Parse(again, &second_error);
  Check(reparsed.has_value());
  // Values are compared, not texts, because spacing, escapes and number spelling may change on the
  // way: "[ 1 ]" comes back as "[1]".
  Check(SameValue(*value, *reparsed));
}

void CheckRelease(std::string_view text) {
  // Starts non-empty because this reader, unlike json::Parse, has to clear the string on success.
  std::string error = "stale";
  const auto release = qlx::update::ParseRelease(text, error);
  if (!release) {
    Check(!error.empty());
    std::string json_error;
    // Text that is not JSON must fail with the JSON reader's own message. Valid JSON that is no
    // release only needs some message.
    if (!json::Parse(text, &json_error)) Check(error == json_error);
    return;
  }
  Check(error.empty());
  const auto version = SemanticVersion::Parse(release->tag);
  Check(version.has_value() && SemanticVersion::Compare(*version, release->version) == 0);
  for (const auto& asset : release->assets) {
    Check(asset.size >= 0);
    Check(qlx::update::FindAsset(*release, asset.name) != nullptr);
  }
}

void CheckVersion(std::string_view text) {
  const auto version = SemanticVersion::Parse(text);
  if (!version) return;
  const std::string printed = version->ToString();
  const auto reparsed = SemanticVersion::Parse(printed);
  Check(reparsed.has_value());
  Check(SemanticVersion::Compare(*version, *reparsed) == 0);
  // Printing must be stable after one round. The build part is compared separately because
  // semantic versioning ignores it in precedence, so an equal Compare says nothing about it.
  Check(reparsed->ToString() == printed && reparsed->build == version->build);
  Check(SemanticVersion::Compare(*version, *version) == 0);
}

void CheckTextRules(std::string_view text) {
  if (const auto digest = qlx::update::ParseDigest(text)) Check(IsLowerSha256Hex(*digest));
  if (const auto digest = qlx::update::NormalizeSha256(text)) Check(IsLowerSha256Hex(*digest));
  const bool strict = qlx::update::IsAllowedDownloadUrl(text, false);
  const bool loose = qlx::update::IsAllowedDownloadUrl(text, true);
  // The flag may only widen what is accepted: an address allowed without it must be allowed with
  // it.
  Check(!strict || loose);
  Check(strict == (text.substr(0, 8) == "https://"));
  if (loose && !strict) Check(text.find('@') == std::string_view::npos || text.find_first_of("/?#", 7) < text.find('@'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckJson(text);
  CheckRelease(text);
  CheckVersion(text);
  CheckTextRules(text);
  return 0;
}
