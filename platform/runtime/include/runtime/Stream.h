// Byte streams the runtime reads resource replies and archives from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/Base.h"

// A readable, seekable source of bytes. A reader may be created on one thread
// and handed to another (the runtime reads replies on its IO thread), but it
// is used by one thread at a time, so it keeps no lock of its own.
class CefStreamReader : public virtual CefBase {
 public:
  // Any thread (one thread at a time per reader). Reads up to size*n bytes
  // into ptr and answers the number of whole items of `size` bytes read; a
  // partial item at the end is left unread.
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  // Any thread (one thread at a time per reader). whence is SEEK_SET, SEEK_CUR
  // or SEEK_END. Answers 0, or -1 when the target lies outside [0, size] or
  // whence is unknown; the position is then unchanged.
  virtual int Seek(int64_t offset, int whence) = 0;
  // Any thread (one thread at a time per reader). The current position.
  virtual int64_t Tell() = 0;
  // Any thread (one thread at a time per reader). 1 at the end, else 0.
  virtual int Eof() = 0;
  // Any thread. True when a Read may wait for data (never for memory).
  virtual bool MayBlock() = 0;

  // Any thread. A reader over a copy of size bytes at data: the reader never
  // points into the caller's buffer, which may be freed right after. Null
  // data with size 0 is an empty stream; null data with a non-zero size, or
  // a copy that cannot be allocated, answers null.
  static CefRefPtr<CefStreamReader> CreateForData(void* data, size_t size);
  // Any thread. A reader over the bytes of a buffer handed over to it: the
  // buffer is moved into the reader, not copied, and lives as long as the
  // reader and whatever shares its bytes (an archive loaded from it, say).
  // An empty buffer is an empty stream. Never null.
  static CefRefPtr<CefStreamReader> CreateForData(std::vector<unsigned char>&& data);
  // Any thread. A reader over size bytes at data that stay in place, unchanged,
  // for the rest of the process (a resource in the executable's mapped image):
  // the reader neither copies nor frees them, and an archive loaded from it
  // reads its directory and entries where they lie. Null data with size 0 is an
  // empty stream; null data with a non-zero size answers null.
  static CefRefPtr<CefStreamReader> CreateForStaticData(const void* data, size_t size);
};
