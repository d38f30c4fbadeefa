// Immutable bytes shared between a stream and the archive loaded from it, and
// between an entry and its readers, so neither loading nor serving copies them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "runtime/Stream.h"

namespace quorel::runtime {

// size bytes at data.get(); data owns (or aliases into an owner of) them and
// nobody writes to them once shared.
struct SharedBytes {
  std::shared_ptr<const unsigned char> data;
  size_t size = 0;
};

// Any thread. A reader over bytes that it keeps alive without copying them.
CefRefPtr<CefStreamReader> CreateStreamForSharedBytes(SharedBytes bytes);

// The reader's thread. When reader is one of this layer's byte readers
// (CreateForData, CreateStreamForSharedBytes), answers the bytes from its
// position to its end and moves it to the end, as reading them all would;
// otherwise nullopt and the reader is untouched. Lets an archive loaded from
// a byte reader share that reader's bytes instead of copying them.
std::optional<SharedBytes> TakeRemainingSharedBytes(CefStreamReader& reader);

}  // namespace quorel::runtime
