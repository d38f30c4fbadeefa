/*
 * Parses JSON text into a tree of Values and writes strings and numbers as JSON. Parser is a
 * recursive descent over one position: ParseValue chooses by the first character, and objects and
 * arrays call it again for their contents, one level deeper. A failure travels straight up as
 * false, and Document then drops the half-built tree. In both directions, runs of ordinary
 * characters go through the runtime's converters, while escapes are handled one UTF-16 unit at a
 * time so that lone surrogates survive.
 */
#include "pagebridge/BridgeJson.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "runtime/String.h"

namespace quorel::runtime::pagebridge::json {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<Value> Document() {
    Value value;
    if (!ParseValue(value, 0)) return std::nullopt;
    SkipSpace();
    // Just one value with blanks around it is a document: "1 2" leaves the 2 unread and fails.
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // `depth` is the number of containers already open. `out` must be a fresh Value, because "false"
  // sets no boolean and "null" sets nothing at all; both rely on the defaults.
  bool ParseValue(Value& out, int depth) {
    SkipSpace();
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{':
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      case '"':
        out.kind = Value::Kind::String;
        return ParseString(out.string);
      case 't':
        out.kind = Value::Kind::Bool;
        out.boolean = true;
        return Word("true");
      case 'f':
        out.kind = Value::Kind::Bool;
        return Word("false");
      case 'n':
        return Word("null");
      default:
        out.kind = Value::Kind::Number;
        return ParseNumber(out.number);
    }
  }

  bool ParseObject(Value& out, int depth) {
    // The outermost container arrives with depth 1, so 64 nested ones pass and the 65th fails.
    // This bounds the recursion, and with it the stack a hostile or broken text can use.
    if (depth > kMaxDepth) return false;
    out.kind = Value::Kind::Object;
    ++pos_;
    SkipSpace();
    if (Take('}')) return true;
    for (;;) {
      SkipSpace();
      std::u16string key;
      // The quote is checked here because ParseString steps over its first character without
      // looking at it.
      if (pos_ >= text_.size() || text_[pos_] != '"' || !ParseString(key)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      Value member;
      if (!ParseValue(member, depth)) return false;
      // Equal keys are all stored; Get settles which one counts.
      out.members.push_back({std::move(key), std::move(member)});
      SkipSpace();
      if (Take('}')) return true;
      // After a comma the loop demands another key, so a trailing comma as in {"a":1,} fails.
      if (!Take(',')) return false;
    }
  }

  bool ParseArray(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    out.kind = Value::Kind::Array;
    ++pos_;
    SkipSpace();
    if (Take(']')) return true;
    for (;;) {
      Value item;
      // In [1,] the bracket after the comma reaches ParseNumber, which finds no digit and fails.
      if (!ParseValue(item, depth)) return false;
      out.items.push_back(std::move(item));
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  // At the opening quote.
  bool ParseString(std::u16string& out) {
    ++pos_;
    for (;;) {
      // A run of plain characters goes through the runtime's one UTF-8 decoder.
      const std::size_t start = pos_;
      while (pos_ < text_.size()) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and pass for
        // control characters. The run stops just at ASCII bytes, so it does not split a multi-byte
        // character.
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      if (pos_ > start) out += Utf8ToUtf16(text_.substr(start, pos_ - start));
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\' || pos_ >= text_.size()) return false;  // a raw control character
      const char escaped = text_[pos_++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          out.push_back(static_cast<char16_t>(escaped));
          break;
        case 'b':
          out.push_back(u'\b');
          break;
        case 'f':
          out.push_back(u'\f');
          break;
        case 'n':
          out.push_back(u'\n');
          break;
        case 'r':
          out.push_back(u'\r');
          break;
        case 't':
          out.push_back(u'\t');
          break;
        case 'u': {
          // One UTF-16 unit each: a pair arrives as two escapes, a lone
          // surrogate as one, and both stay as the page had them.
          if (text_.size() - pos_ < 4) return false;
          unsigned unit = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            // Each digit shifts the earlier ones up by four bits: "20ac" goes 0x2, 0x20, 0x20a,
            // 0x20ac.
            unit <<= 4;
            if (h >= '0' && h <= '9') {
              unit |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              unit |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              unit |= static_cast<unsigned>(h - 'A' + 10);
            } else {
              return false;
            }
          }
          out.push_back(static_cast<char16_t>(unit));
          break;
        }
        default:
          return false;
      }
    }
  }

  bool ParseNumber(double& out) {
    // The scan applies JSON's grammar before the conversion, since from_chars alone would also
    // take "inf", ".5" or "1.".
    const std::size_t start = pos_;
    Take('-');
    // A leading zero stands alone. In "012" the number ends after the 0, and the caller then fails
    // on the 1.
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const auto [end, error] = std::from_chars(first, last, out);
    if (error == std::errc::result_out_of_range) {
      out = *first == '-' ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
      return true;
    }
    return error == std::errc() && end == last;
  }

  bool Digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool Word(std::string_view word) {
    // substr shortens itself at the end of the text, so a cut-off "tru" compares unequal. What
    // follows the word is left to the caller, which fails on "truex".
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

void AppendEscape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

bool IsHigh(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

const Value* Value::Get(std::u16string_view key) const {
  if (kind != Kind::Object) return nullptr;
  // Searching from the back makes the last of equal keys win.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::string Value::StringOf(std::u16string_view key) const {
  const Value* member = Get(key);
  return member && member->IsString() ? Utf16ToUtf8(member->string) : std::string();
}

int Value::IntOf(std::u16string_view key) const {
  const Value* member = Get(key);
  // NaN would slip through both comparisons below and reach the cast, which is undefined for it.
  if (!member || !member->IsNumber() || std::isnan(member->number)) return 0;
  // The limits are handled before the cast because converting a double outside int's range is
  // undefined: 3e9 gives the largest int, while -2.9 truncates to -2.
  if (member->number <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (member->number >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(member->number);
}

std::optional<Value> Parse(std::string_view text) {
  return Parser(text).Document();
}

// The loop alternates between a run and one escaped unit: for a"b it writes a, then the escaped
// quote, then b.
void AppendString(std::string& out, std::u16string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // A run that needs no escape goes through the runtime's one UTF-8 encoder.
    const std::size_t start = i;
    while (i < text.size()) {
      const char16_t unit = text[i];
      // A low half seen here is unpaired, because a proper pair is stepped over as a whole just
      // below. An unpaired high half also ends the run, and either one is then escaped.
      if (unit == u'"' || unit == u'\\' || unit < 0x20 || IsLow(unit)) break;
      if (IsHigh(unit)) {
        if (i + 1 >= text.size() || !IsLow(text[i + 1])) break;
        ++i;
      }
      ++i;
    }
    if (i > start) out += Utf16ToUtf8(text.substr(start, i - start));
    if (i >= text.size()) break;
    const char16_t unit = text[i++];
    switch (unit) {
      case u'"':
        out += "\\\"";
        break;
      case u'\\':
        out += "\\\\";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\r':
        out += "\\r";
        break;
      case u'\t':
        out += "\\t";
        break;
      default:
        // Other control characters, and surrogates without their other half.
        AppendEscape(out, unit);
    }
  }
  out.push_back('"');
}

void AppendNumber(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  // std::to_chars ignores the C and C++ locales: a comma-decimal LC_NUMERIC
  // (which a GUI toolkit commonly takes from the environment) cannot reach the JSON.
  char text[32];
  // The longest shortest form of a double, such as -2.2250738585072014e-308, has 24 characters, so
  // the buffer suffices.
  const auto result = std::to_chars(text, text + sizeof text, number);
  out.append(text, result.ptr);
}

void AppendInteger(std::string& out, int64_t number) {
  // The longest value, -9223372036854775808, has 20 characters.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, number);
  out.append(text, result.ptr);
}

}  // namespace quorel::runtime::pagebridge::json
