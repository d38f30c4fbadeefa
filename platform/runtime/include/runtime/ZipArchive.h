// A read-only ZIP archive held in memory, as the embedded content scheme
// serves it: entries stored or deflated, looked up by case-folded name.
#pragma once

#include <cstddef>
#include <map>

#include "runtime/Base.h"
#include "runtime/Stream.h"
#include "runtime/String.h"

// An archive is used by one thread at a time (the IO thread opens one per
// request), so it keeps no lock. Entry names are folded to lower case (ASCII
// A-Z only) when loaded and when looked up.
//
// Which entries an archive holds: an entry is left out when it is encrypted,
// uses a method other than stored (0) or deflate (8), has an uncompressed
// size of 0 (this drops folder entries such as "img/"), claims more data than
// the archive can hold, or whose data does not inflate to exactly its declared
// size with a matching CRC-32. Of entries with equal folded names the first
// sound one stays; a Load with overwriteExisting replaces an existing entry
// with its last sound entry of that name instead.
//
// Entries are inflated lazily, on the first GetFile, HasFile, RemoveFile,
// GetFiles or GetFileCount that needs them, and the result is cached; every
// answer of those operations is the one a reader that inflated everything in
// Load would give. Load itself only checks the directory and local headers,
// so its answer counts every entry whose headers are sound as if its data
// were sound too; GetFileCount is exact.
class CefZipArchive : public virtual CefBase {
 public:
  // One entry's uncompressed bytes. Immutable, so any thread may read it.
  class File : public virtual CefBase {
   public:
    // Any thread. The entry's bytes, valid while this File lives.
    virtual const unsigned char* GetData() = 0;
    // Any thread. The number of bytes at GetData (never 0).
    virtual size_t GetDataSize() = 0;
    // Any thread. A new reader over the entry's bytes. It shares them without
    // a copy and keeps them alive, so it outlives this File and the archive.
    virtual CefRefPtr<CefStreamReader> GetStreamReader() = 0;
  };
  using FileMap = std::map<CefString, CefRefPtr<File>>;

  // Any thread. A new empty archive.
  static CefRefPtr<CefZipArchive> Create();

  // The archive's thread. Reads the rest of stream (from its position to its
  // end) as one ZIP archive and adds its entries. Answers the number of
  // entries added or replaced, counted as described above; 0 for a null
  // stream or an archive that cannot be read. The password is not used:
  // encrypted entries are always left out.
  virtual size_t Load(CefRefPtr<CefStreamReader> stream, const CefString& password,
                      bool overwriteExisting) = 0;
  // The archive's thread. Whether an entry of this (folded) name is held.
  virtual bool HasFile(const CefString& fileName) = 0;
  // The archive's thread. The entry of this (folded) name, or null.
  virtual CefRefPtr<File> GetFile(const CefString& fileName) = 0;
  // The archive's thread. Removes the entry; false when none was held.
  virtual bool RemoveFile(const CefString& fileName) = 0;
  // The archive's thread. Replaces map's content with every entry held, keyed
  // by folded name, and answers their number. Inflates every entry.
  virtual size_t GetFiles(FileMap& map) = 0;
  // The archive's thread. The number of entries held. Inflates every entry.
  virtual size_t GetFileCount() = 0;
  // The archive's thread. Drops every entry.
  virtual void Clear() = 0;
};
