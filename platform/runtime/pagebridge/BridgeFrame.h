// The page bridge's compact frames: the common script messages and their
// replies without JSON's escaping, tree and copies.
//
// A message frame is what the bridge script sends for a call its page
// script answered itself, or a poll:
//   "F" key token " f" ("p" | "c" expect ";" function ";" member*)
// where a call's function is the index of the native function in the list
// the document was given when it was created, and each member of the call's
// one object is the index of its name in that function's call contract,
// followed by a value: "f" handle ";" (a page function), "b0", "b1",
// "n" number ";", "z" (null) or a string field. A string field is "s" units
// ":" and that many UTF-16 units as UTF-8, or, for a string the engine's
// UTF-8 would not keep (U+0000, unpaired surrogates), "j" units ":" and its
// JSON text.
//
// An events frame is the reply that carries calls and releases of page
// functions: "E", "1" or "0" (whether the page keeps a message out), then
// each event: "r" handle ";" or "c" handle ";" count ";" and that many
// values: a string field, "i" or "d" a number ";", "b0", "b1", "z", or "j"
// units ":" a JSON text for what is no string.
//
// Threads: any thread (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::runtime::pagebridge::frame {

inline constexpr char kMessageMark = 'F';
inline constexpr char kEventsMark = 'E';

struct Field {
  enum class Kind { Null, Bool, Number, String, Function };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  int64_t handle = 0;
  std::u16string string;
};

struct Member {
  // The index of the member's name in the function's call contract.
  std::size_t index = 0;
  Field value;
};

struct Message {
  enum class Kind { Poll, Call };
  Kind kind = Kind::Poll;
  std::string_view token;  // a view of the frame's text
  // A call's: the value the page was told, the function's index, its object's members.
  int64_t expect = 0;
  std::size_t function = 0;
  std::vector<Member> members;
};

// Whether the text is a message frame (it may still be malformed).
bool IsMessage(std::string_view text);
// The key a message frame carries: its `keySize` bytes after the mark.
std::string_view KeyOf(std::string_view text, std::size_t keySize);
// The message of a frame whose key is `keySize` bytes; nullopt when malformed.
std::optional<Message> ParseMessage(std::string_view text, std::size_t keySize);

// The bytes of UTF-8 text that hold its first `units` UTF-16 units; npos
// when the text is shorter or the count ends inside a pair.
std::size_t BytesOfUnits(std::string_view utf8, std::size_t units);
// The UTF-16 units of UTF-8 text.
std::size_t UnitsOf(std::string_view utf8);

// Writes a string field.
void AppendString(std::string& out, std::u16string_view text);
// Writes a JSON text as a "j" field.
void AppendJson(std::string& out, std::string_view json);

}  // namespace quorel::runtime::pagebridge::frame
