// The JSON of the page bridge's messages, read and written without loss.
//
// Strings are UTF-16 with their length, as the page's strings are: U+0000
// and unpaired surrogates (JSON's \u0000 and \udc00) are kept, never cut or
// dropped. Numbers are written the same under every locale.
//
// Threads: any thread (no shared state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::runtime::pagebridge::json {

// Deeper nesting than this is no message of the bridge script (it sends
// values nested at most 32 levels inside a message a few levels deep).
inline constexpr int kMaxDepth = 64;

struct Value {
  // One member of an object, in the text's order. Declared here and defined
  // below, where Value is complete: a std::pair of an incomplete Value is
  // not allowed by every standard library.
  struct Member;
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::u16string string;
  std::vector<Value> items;
  std::vector<Member> members;

  bool IsString() const { return kind == Kind::String; }
  bool IsNumber() const { return kind == Kind::Number; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsObject() const { return kind == Kind::Object; }
  // The member of an object with that key (the last of equal keys, as
  // JSON.parse keeps); null when absent or when this is no object.
  const Value* Get(std::u16string_view key) const;
  // A string member as UTF-8 (unpaired surrogates become U+FFFD); empty when
  // absent or no string.
  std::string StringOf(std::u16string_view key) const;
  // A number member as an int (truncated, clamped); 0 when absent or no number.
  int IntOf(std::u16string_view key) const;
};

struct Value::Member {
  std::u16string key;
  Value value;
};

// The value of a JSON text in UTF-8 (an invalid UTF-8 sequence inside a
// string becomes U+FFFD); nullopt when the text is no JSON or nests deeper
// than kMaxDepth.
std::optional<Value> Parse(std::string_view text);

// Writes a string as a JSON string: UTF-8, with '"', '\\', the control
// characters and unpaired surrogates escaped.
void AppendString(std::string& out, std::u16string_view text);
// Writes a finite number in its shortest exact form ("0.5", "1e+21"); null
// for NaN and the infinities, which JSON cannot hold.
void AppendNumber(std::string& out, double number);
void AppendInteger(std::string& out, int64_t number);

}  // namespace quorel::runtime::pagebridge::json
