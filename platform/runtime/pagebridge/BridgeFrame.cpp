#include "pagebridge/BridgeFrame.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "pagebridge/BridgeJson.h"
#include "runtime/String.h"

namespace quorel::runtime::pagebridge::frame {
namespace {

bool IsHigh(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The bytes of the string's UTF-8, when UTF-8 carries it unchanged: no
// U+0000 (which the engine's conversions may cut at) and no surrogate
// without its other half; npos otherwise.
std::size_t PlainBytes(std::u16string_view text) {
  // By character: "é" is one unit and 2 bytes, "€" one unit and 3, and an emoji such as U+1F600
  // two units and 4.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A low half met here has no high half before it, because the pair branch below steps over
    // both halves at once.
    if (unit == 0 || IsLow(unit)) return std::string_view::npos;
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (IsHigh(unit)) {
      if (i + 1 >= text.size() || !IsLow(text[i + 1])) return std::string_view::npos;
      ++i;
      bytes += 4;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// Writes text that PlainBytes measured as `bytes` of UTF-8, in place.
void AppendPlain(std::string& out, std::u16string_view text, std::size_t bytes) {
  const std::size_t start = out.size();
  // The string grows once and the loop writes through a raw pointer without a bounds check, so the
  // size must come from PlainBytes for this same text.
  out.resize(start + bytes);
  auto* p = reinterpret_cast<unsigned char*>(out.data() + start);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned unit = text[i];
    if (unit < 0x80) {
      *p++ = static_cast<unsigned char>(unit);
    } else if (unit < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (unit >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    } else if (IsHigh(static_cast<char16_t>(unit))) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Reading the next unit unchecked
      // relies on PlainBytes having refused a high half without its low one.
      const unsigned point = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00u);
      *p++ = static_cast<unsigned char>(0xF0 | (point >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((point >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (point & 0x3F));
    } else {
      *p++ = static_cast<unsigned char>(0xE0 | (unit >> 12));
      *p++ = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    }
  }
}

void AppendCount(std::string& out, std::size_t count) {
  // A 64-bit count has at most 20 digits, so to_chars cannot run out of room and its error is not
  // looked at.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, count);
  out.append(text, result.ptr);
}

// A number as an index, when it fits one.
std::optional<std::size_t> AsIndex(std::optional<uint64_t> value) {
  if (!value || *value > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::optional<char> Next() {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_++];
  }

  // Digits, as an unsigned number, with more of the frame after them.
  std::optional<uint64_t> Digits() {
    uint64_t value = 0;
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + text_.size();
    const auto [stop, error] = std::from_chars(first, last, value);
    if (error != std::errc() || stop == first || stop == last) return std::nullopt;
    pos_ = static_cast<std::size_t>(stop - text_.data());
    return value;
  }

  // Digits up to `end`, as an unsigned count.
  std::optional<uint64_t> Count(char end) {
    const std::optional<uint64_t> value = Digits();
    if (!value || !Take(end)) return std::nullopt;
    return value;
  }

  // A decimal number up to ';' (JavaScript's shortest form of a finite number).
  std::optional<double> Number() {
    // Finding the semicolon first makes the whole piece have to be one number: in "1.5x;" parsing
    // stops at the x, short of `last`, and the field fails.
    const std::size_t semi = text_.find(';', pos_);
    if (semi == std::string_view::npos) return std::nullopt;
    double value = 0;
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + semi;
    const auto [stop, error] = std::from_chars(first, last, value);
    // from_chars also reads "inf" and "nan", which the isfinite test turns away.
    if (error != std::errc() || stop != last || first == last || !std::isfinite(value)) {
      return std::nullopt;
    }
    pos_ = semi + 1;
    return value;
  }

  // A string field, after its kind letter.
  bool String(char kind, std::u16string& out) {
    const std::optional<uint64_t> units = Count(':');
    if (!units) return false;
    const std::string_view rest = text_.substr(pos_);
    // Since the length is counted, the string may hold ';', ':' or quotes without escapes. A count
    // of 2 before one emoji takes its 4 bytes.
    const std::size_t bytes = BytesOfUnits(rest, static_cast<std::size_t>(*units));
    if (bytes == std::string_view::npos) return false;
    const std::string_view piece = rest.substr(0, bytes);
    pos_ += bytes;
    if (kind == 's') {
      out = Utf8ToUtf16(piece);
      return true;
    }
    // The piece must be one complete JSON string, quotes included; a JSON number or object here
    // fails the field.
    std::optional<json::Value> value = json::Parse(piece);
    if (!value || !value->IsString()) return false;
    out = std::move(value->string);
    return true;
  }

  bool Value(Field& out) {
    const std::optional<char> kind = Next();
    if (!kind) return false;
    switch (*kind) {
      case 'z':
        out.kind = Field::Kind::Null;
        return true;
      case 'b': {
        out.kind = Field::Kind::Bool;
        const std::optional<char> flag = Next();
        out.boolean = flag == '1';
        return flag == '0' || flag == '1';
      }
      case 'n': {
        const std::optional<double> number = Number();
        out.kind = Field::Kind::Number;
        out.number = number.value_or(0);
        return number.has_value();
      }
      case 'f': {
        const std::optional<uint64_t> handle = Count(';');
        // Handles are kept signed, so a larger count is refused before the cast could make it
        // negative.
        if (!handle || *handle > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          return false;
        out.kind = Field::Kind::Function;
        out.handle = static_cast<int64_t>(*handle);
        return true;
      }
      case 's':
      case 'j':
        out.kind = Field::Kind::String;
        return String(*kind, out.string);
      default:
        return false;
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool IsMessage(std::string_view text) {
  return !text.empty() && text[0] == kMessageMark;
}

std::string_view KeyOf(std::string_view text, std::size_t keySize) {
  if (!IsMessage(text) || text.size() < 1 + keySize) return {};
  return text.substr(1, keySize);
}

std::optional<Message> ParseMessage(std::string_view text, std::size_t keySize) {
  if (!IsMessage(text) || text.size() < 1 + keySize) return std::nullopt;
  const std::string_view afterKey = text.substr(1 + keySize);
  const std::size_t blank = afterKey.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  Message message;
  message.token = afterKey.substr(0, blank);
  Reader reader(afterKey.substr(blank + 1));
  if (!reader.Take('f')) return std::nullopt;
  if (reader.Take('p')) {
    if (!reader.AtEnd()) return std::nullopt;
    message.kind = Message::Kind::Poll;
    return message;
  }
  if (!reader.Take('c')) return std::nullopt;
  message.kind = Message::Kind::Call;
  const std::optional<uint64_t> expect = reader.Count(';');
  if (!expect || *expect > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  message.expect = static_cast<int64_t>(*expect);
  const std::optional<std::size_t> function = AsIndex(reader.Count(';'));
  if (!function) return std::nullopt;
  message.function = *function;
  // The router's query object has four members.
  message.members.reserve(4);
  while (!reader.AtEnd()) {
    Member member;
    const std::optional<std::size_t> index = AsIndex(reader.Digits());
    if (!index || !reader.Value(member.value)) return std::nullopt;
    member.index = *index;
    message.members.push_back(std::move(member));
  }
  return message;
}

std::size_t BytesOfUnits(std::string_view utf8, std::size_t units) {
  std::size_t i = 0;
  while (units > 0) {
    // Eight plain ASCII bytes at a time.
    if (units >= 8 && utf8.size() - i >= 8) {
      // With no top bit set, the 8 bytes are 8 characters of one unit each; the mask works in
      // either byte order. memcpy is used because the position need not be aligned for a 64-bit
      // read.
      uint64_t word = 0;
      std::memcpy(&word, utf8.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        units -= 8;
        continue;
      }
    }
    if (i >= utf8.size()) return std::string_view::npos;
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 1;
    std::size_t unitsOfIt = 1;
    if (lead < 0x80) {
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      unitsOfIt = 2;
    } else {
      return std::string_view::npos;
    }
    // A four-byte sequence is two units, so it fails when just one is left to take. The length
    // test keeps i within the text, which the unsigned subtractions rely on.
    if (unitsOfIt > units || utf8.size() - i < length) return std::string_view::npos;
    i += length;
    units -= unitsOfIt;
  }
  return i;
}

std::size_t UnitsOf(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing, and a four-byte lead adds a second unit: E2 82 AC
    // counts 1, F0 9F 98 80 counts 2.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

void AppendString(std::string& out, std::u16string_view text) {
  if (const std::size_t bytes = PlainBytes(text); bytes != std::string_view::npos) {
    out.push_back('s');
    AppendCount(out, text.size());
    out.push_back(':');
    AppendPlain(out, text, bytes);
    return;
  }
  std::string json;
  json::AppendString(json, text);
  AppendJson(out, json);
}

void AppendJson(std::string& out, std::string_view json) {
  out.push_back('j');
  AppendCount(out, UnitsOf(json));
  out.push_back(':');
  out += json;
}

}  // namespace quorel::runtime::pagebridge::frame
