// Strict JSON reader for the update client's release feed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::update::json {

enum class Kind : std::int32_t {
  Null = 0,
  Bool = 1,
  Number = 2,
  String = 3,
  Array = 4,
  Object = 5,
};

struct Value;

using Array = std::vector<Value>;
// Members ordered by byte-wise name comparison; transparent so lookups take a string_view.
using Object = std::map<std::string, Value, std::less<>>;

struct Value {
  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  ~Value() = default;
  // Safe when `other` lives inside this value (`v = v.array->front()`): the member-wise
  // assignment would free the container it is still reading from. Copy (or take), then swap.
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  void Swap(Value& other) noexcept;

  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0.0;
  // Exact value when the number text was an integer within the signed 64-bit range.
  std::int64_t integer = 0;
  bool is_integer = false;
  std::string text;
  // Shared between copies; never changed once the reader has filled them.
  std::shared_ptr<const Array> array;
  std::shared_ptr<const Object> object;

  // The member of exactly that name when this is an object, else nullptr.
  const Value* Find(std::string_view name) const;
};

// Reads one complete JSON text. On failure returns nothing and, when `error` is given,
// stores the message of the first fault in it; on success `error` is left as it was.
std::optional<Value> Parse(std::string_view text, std::string* error = nullptr);

}  // namespace qlx::update::json
