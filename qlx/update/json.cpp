/*
 * Turns a JSON text into a tree of Value objects by recursive descent. Parse runs one Reader over
 * the text: ReadValue picks a method by the next byte, and the array and object methods call it
 * again for what they hold. They share one position that only moves forward, a nesting count and
 * the first error message. Each method returns false on a fault, and its callers return false in
 * turn, so a text yields either a complete tree or no value at all.
 */
#include "qlx/update/json.h"

#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "qlx/ascii.h"
#include "qlx/utf8.h"

namespace qlx::update::json {

namespace {

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON";
constexpr std::string_view kTrailingText = "unexpected text after the JSON value";
constexpr std::string_view kTooDeep = "JSON nesting is too deep";
constexpr std::string_view kBadLiteral = "invalid JSON literal";
constexpr std::string_view kBadNumber = "invalid JSON number";
constexpr std::string_view kBadArraySeparator = "expected ',' or ']' in a JSON array";
constexpr std::string_view kBadObjectSeparator = "expected ',' or '}' in a JSON object";
constexpr std::string_view kMissingColon = "expected ':' after a JSON object key";
constexpr std::string_view kDuplicateKey = "duplicate JSON object key";
constexpr std::string_view kExpectedString = "expected a JSON string";
constexpr std::string_view kUnfinishedString = "unfinished JSON string";
constexpr std::string_view kControlCharacter = "control character in a JSON string";
constexpr std::string_view kUnfinishedEscape = "unfinished escape in a JSON string";
constexpr std::string_view kBadEscape = "invalid escape in a JSON string";
constexpr std::string_view kUnfinishedUnicode = "unfinished unicode escape in a JSON string";
constexpr std::string_view kBadUnicode = "invalid unicode escape in a JSON string";
constexpr std::string_view kUnpairedHigh = "unpaired high surrogate in a JSON string";
constexpr std::string_view kBadLowSurrogate = "invalid low surrogate in a JSON string";
constexpr std::string_view kUnpairedLow = "unpaired low surrogate in a JSON string";
constexpr std::string_view kBadUtf8 = "invalid UTF-8 in a JSON string";

// Sixty-four nested containers are accepted; this also bounds the reader's recursion.
constexpr int kMaxDepth = 64;

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes at a time for the long plain runs of release notes.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Reads eight bytes from an address of any alignment, which a pointer cast would not allow. The
// caller must know that eight bytes remain. Byte order does not matter, because the tests below
// only ask whether some byte matches, not which one.
std::uint64_t LoadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

bool HasHighBit(std::uint64_t word) { return (word & kHighBits) != 0; }

// Subtracting one sets the top bit of a byte that was zero, and `~word` drops bytes whose top bit
// was already set. A borrow into the next byte can only start at a real zero byte, so the answer
// for the whole word is exact.
bool HasZeroByte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; }

// Whether any byte is a quote, a backslash or a control byte below 0x20.
bool HasStringStopByte(std::uint64_t word) {
  // The same test with 0x20 in place of one: 0x1F - 0x20 wraps to 0xFF and is flagged, while 0x20
  // - 0x20 gives 0 and is not. Bytes from 0x80 up are masked out, so UTF-8 text does not stop the
  // run.
  const bool has_control = ((word - 0x20 * kOnes) & ~word & kHighBits) != 0;
  // XOR turns a byte equal to the wanted character into zero, which reduces the search to
  // HasZeroByte.
  return has_control || HasZeroByte(word ^ ('"' * kOnes)) || HasZeroByte(word ^ ('\\' * kOnes));
}

// Byte framing only (the lax form): overlong forms, encoded surrogates and code points above
// U+10FFFF pass, as the release feed's consumers only need well-framed text.
bool HasValidUtf8Structure(std::string_view s) {
  bool ok = true;
  for (std::size_t i = 0; i < s.size();) {
    // Eight ASCII bytes need no decoding and are stepped over together. Otherwise the loop relies
    // on DecodeUtf8 to move `i` on.
    if (s.size() - i >= 8 && !HasHighBit(LoadWord(s.data() + i))) {
      i += 8;
      continue;
    }
    DecodeUtf8(s, i, ok, Utf8Form::kLax);
    if (!ok) return false;
  }
  return true;
}

class Reader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // White space may follow the value, but nothing else: "1 2" fails here. So does "01", because
  // the number scan stops after the zero and leaves the "1" behind.
  std::optional<Value> ReadDocument() {
    Value value;
    if (!ReadValue(value)) return std::nullopt;
    SkipWhiteSpace();
    if (!AtEnd()) {
      Fail(kTrailingText);
      return std::nullopt;
    }
    return value;
  }

  const std::string& error() const { return error_; }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Has no bounds check of its own, so callers must rule out AtEnd first.
  char Peek() const { return text_[pos_]; }
  std::size_t Remaining() const { return text_.size() - pos_; }

  void SkipWhiteSpace() {
    while (!AtEnd() && IsWhiteSpace(Peek())) ++pos_;
  }

  // Only the first fault is kept, so the innermost cause is what the caller sees.
  bool Fail(std::string_view message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  // Expects a fresh Value, since fields that the chosen kind does not use are left alone. On
  // failure `out` may be partly filled, and the callers drop it.
  bool ReadValue(Value& out) {
    SkipWhiteSpace();
    if (AtEnd()) return Fail(kUnexpectedEnd);
    switch (Peek()) {
      case '"':
        out.kind = Kind::String;
        return ReadString(out.text);
      case '[':
        return ReadArray(out);
      case '{':
        return ReadObject(out);
      case 't':
        return ReadLiteral("true", out, Kind::Bool, true);
      case 'f':
        return ReadLiteral("false", out, Kind::Bool, false);
      case 'n':
        return ReadLiteral("null", out, Kind::Null, false);
      default:
        // Any other first byte is handed to the number scan, so a stray letter or bracket is
        // reported as an invalid number.
        return ReadNumber(out);
    }
  }

  bool ReadLiteral(std::string_view word, Value& out, Kind kind, bool boolean) {
    // substr shortens at the end of the text, so "tru" compares unequal instead of being read past
    // its end. With "truex" the word matches, and the caller then rejects the "x".
    if (text_.substr(pos_, word.size()) != word) return Fail(kBadLiteral);
    pos_ += word.size();
    out.kind = kind;
    out.boolean = boolean;
    return true;
  }

  void SkipDigits() {
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }

  // Steps over a number of the JSON grammar; false when the text is not one.
  bool ScanNumber(bool& has_fraction_or_exponent) {
    has_fraction_or_exponent = false;
    if (!AtEnd() && Peek() == '-') ++pos_;
    if (AtEnd()) return false;
    // A leading zero must be the whole integer part, so no further digits are taken after it.
    if (Peek() == '0') {
      ++pos_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      SkipDigits();
    } else {
      return false;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      // A point needs at least one digit after it, so "1." is refused. The exponent below follows
      // the same rule.
      if (AtEnd() || !IsDigit(Peek())) return false;
      SkipDigits();
      has_fraction_or_exponent = true;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (AtEnd() || !IsDigit(Peek())) return false;
      SkipDigits();
      has_fraction_or_exponent = true;
    }
    return true;
  }

  bool ReadNumber(Value& out) {
    const std::size_t start = pos_;
    bool has_fraction_or_exponent = false;
    if (!ScanNumber(has_fraction_or_exponent)) return Fail(kBadNumber);
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    out.kind = Kind::Number;
    // Only plain integer text gets the exact value; "1e3" stays a double although it is whole. An
    // integer too large for 64 bits is no error here: 9223372036854775808 leaves `is_integer`
    // false and is kept in `number` alone.
    if (!has_fraction_or_exponent) {
      std::int64_t integer = 0;
      const auto result = std::from_chars(first, last, integer);
      if (result.ec == std::errc() && result.ptr == last) {
        out.integer = integer;
        out.is_integer = true;
      }
    }
    // from_chars is correctly rounded and ignores the locale; it reports overflow and
    // nonzero values that round to zero as range errors, while keeping subnormals.
    double number = 0.0;
    const auto result = std::from_chars(first, last, number, std::chars_format::general);
    // A number outside the range of double, such as 1e400, fails the whole document rather than
    // becoming infinity.
    if (result.ec != std::errc() || result.ptr != last) return Fail(kBadNumber);
    out.number = number;
    return true;
  }

  // Reads exactly four hex digits, most significant first: "00e9" gives 14, then 14 * 16 + 9 =
  // 233. The position moves only once all four are good.
  bool ReadHex4(std::uint32_t& value) {
    if (Remaining() < 4) return Fail(kUnfinishedUnicode);
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigitValue(text_[pos_ + i]);
      if (digit < 0) return Fail(kBadUnicode);
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return true;
  }

  // Called with the position after "\u".
  bool ReadUnicodeEscape(std::string& out) {
    std::uint32_t first = 0;
    if (!ReadHex4(first)) return false;
    // A low surrogate is valid only as the second half of a pair, so it cannot come first.
    if (first >= 0xDC00 && first <= 0xDFFF) return Fail(kUnpairedLow);
    if (first < 0xD800 || first > 0xDBFF) {
      AppendUtf8(out, first);
      return true;
    }
    if (Remaining() < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return Fail(kUnpairedHigh);
    pos_ += 2;
    std::uint32_t second = 0;
    if (!ReadHex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return Fail(kBadLowSurrogate);
    // Each half carries ten bits above 0x10000. For D83D and DE00 that is 0x10000 + 0x3D * 0x400 +
    // 0x200 = 0x1F600.
    AppendUtf8(out, 0x10000 + (first - 0xD800) * 0x400 + (second - 0xDC00));
    return true;
  }

  // Called with the position on the backslash.
  bool ReadEscape(std::string& out) {
    ++pos_;
    if (AtEnd()) return Fail(kUnfinishedEscape);
    const char selector = text_[pos_++];
    switch (selector) {
      case '"':
      case '/':
      case '\\':
        out.push_back(selector);
        return true;
      case 'b': out.push_back('\x08'); return true;
      case 'f': out.push_back('\x0C'); return true;
      case 'n': out.push_back('\x0A'); return true;
      case 'r': out.push_back('\x0D'); return true;
      case 't': out.push_back('\x09'); return true;
      case 'u': return ReadUnicodeEscape(out);
      default: return Fail(kBadEscape);
    }
  }

  // Reads both values and object keys. ReadObject calls it without looking at the next byte, so
  // the opening quote is checked here.
  bool ReadString(std::string& out) {
    if (AtEnd() || Peek() != '"') return Fail(kExpectedString);
    ++pos_;
    out.clear();
    for (;;) {
      // Copy runs of plain bytes at once; only quote, backslash and control bytes stop.
      std::size_t run_end = pos_;
      while (text_.size() - run_end >= 8 && !HasStringStopByte(LoadWord(text_.data() + run_end))) run_end += 8;
      // Finishes the run byte by byte: it finds the exact stop inside the last word, or covers a
      // tail of fewer than eight bytes.
      while (run_end < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[run_end]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run_end;
      }
      out.append(text_.data() + pos_, run_end - pos_);
      pos_ = run_end;
      if (AtEnd()) return Fail(kUnfinishedString);
      const char c = Peek();
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c == '\\') {
        if (!ReadEscape(out)) return false;
        continue;
      }
      return Fail(kControlCharacter);
    }
    // Checked once over the decoded text, after the closing quote, so a bad escape is reported
    // before bad UTF-8.
    if (!HasValidUtf8Structure(out)) return Fail(kBadUtf8);
    return true;
  }

  bool EnterContainer() {
    // The outermost container sees depth 0 and the sixty-fourth sees 63; the next one is refused.
    // A failed read leaves the count raised, which does not matter because reading ends there.
    const int depth = depth_++;
    if (depth >= kMaxDepth) return Fail(kTooDeep);
    ++pos_;
    return true;
  }

  // Called with the position on the closing bracket. It undoes one EnterContainer and returns true
  // so that callers can return its result directly.
  bool LeaveContainer() {
    ++pos_;
    --depth_;
    return true;
  }

  bool ReadArray(Value& out) {
    if (!EnterContainer()) return false;
    auto elements = std::make_shared<Array>();
    out.kind = Kind::Array;
    // `out` shares the vector as const while the loop below goes on filling it through `elements`.
    out.array = elements;
    SkipWhiteSpace();
    // The empty array is accepted only here, before the loop. After a comma a value must follow,
    // so "[1,]" fails when ReadValue meets the bracket.
    if (!AtEnd() && Peek() == ']') return LeaveContainer();
    for (;;) {
      Value element;
      if (!ReadValue(element)) return false;
      elements->push_back(std::move(element));
      SkipWhiteSpace();
      if (AtEnd()) return Fail(kBadArraySeparator);
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') return LeaveContainer();
      return Fail(kBadArraySeparator);
    }
  }

  bool ReadObject(Value& out) {
    if (!EnterContainer()) return false;
    auto members = std::make_shared<Object>();
    out.kind = Kind::Object;
    out.object = members;
    SkipWhiteSpace();
    if (!AtEnd() && Peek() == '}') return LeaveContainer();
    for (;;) {
      // A comma leads back here, where a key is required, so "{\"a\":1,}" fails with the message
      // for an expected string.
      SkipWhiteSpace();
      std::string name;
      if (!ReadString(name)) return false;
      SkipWhiteSpace();
      if (AtEnd() || Peek() != ':') return Fail(kMissingColon);
      ++pos_;
      Value member;
      if (!ReadValue(member)) return false;
      if (!members->try_emplace(std::move(name), std::move(member)).second) return Fail(kDuplicateKey);
      SkipWhiteSpace();
      if (AtEnd()) return Fail(kBadObjectSeparator);
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') return LeaveContainer();
      return Fail(kBadObjectSeparator);
    }
  }

  std::string_view text_;
  // Offset of the next unread byte; it never exceeds the size of `text_`.
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Empty means that no fault has been recorded yet.
  std::string error_;
};

}  // namespace

Value& Value::operator=(const Value& other) {
  // The copy shares the array and object with `other`. After the swap it holds the old contents,
  // which are released on return.
  Value copy(other);
  Swap(copy);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  // Taking the contents first also makes self-move harmless: they go into `taken` and are swapped
  // straight back.
  Value taken(std::move(other));
  Swap(taken);
  return *this;
}

void Value::Swap(Value& other) noexcept {
  std::swap(kind, other.kind);
  std::swap(boolean, other.boolean);
  std::swap(number, other.number);
  std::swap(integer, other.integer);
  std::swap(is_integer, other.is_integer);
  text.swap(other.text);
  array.swap(other.array);
  object.swap(other.object);
}

const Value* Value::Find(std::string_view name) const {
  // The kind alone is not enough, because a moved-from Value keeps Kind::Object while its pointer
  // is null.
  if (kind != Kind::Object || !object) return nullptr;
  const auto it = object->find(name);
  // Points into the shared map, so it stays valid only while some Value still holds that map.
  return it == object->end() ? nullptr : &it->second;
}

std::optional<Value> Parse(std::string_view text, std::string* error) {
  Reader reader(text);
  auto value = reader.ReadDocument();
  if (!value && error) *error = reader.error();
  return value;
}

}  // namespace qlx::update::json
