/*
 * Serves a stream from memory. Each factory wraps its input in a shared pointer that carries the
 * right way to release it, and one reader class moves an offset over those bytes. Whoever wants
 * the bytes themselves can take the unread part out of such a reader without a copy.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ZipSharedBytes.h"
#include "runtime/Stream.h"

namespace quorel::runtime {
namespace {

// The offset never passes the size, so the subtractions of one from the other cannot wrap.
class BytesReader final : public CefStreamReader {
 public:
  explicit BytesReader(SharedBytes bytes) : bytes_(std::move(bytes)) {}

  size_t Read(void* ptr, size_t size, size_t n) override {
    if (ptr == nullptr || size == 0 || n == 0) return 0;
    // Dividing rather than multiplying keeps a huge size*n from overflowing.
    const size_t items = std::min(n, (bytes_.size - offset_) / size);
    if (items > 0) {
      std::memcpy(ptr, bytes_.data.get() + offset_, items * size);
      offset_ += items * size;
    }
    return items;
  }

  int Seek(int64_t offset, int whence) override {
    const auto size = static_cast<int64_t>(bytes_.size);
    int64_t base = 0;
    switch (whence) {
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = static_cast<int64_t>(offset_);
        break;
      case SEEK_END:
        base = size;
        break;
      default:
        return -1;
    }
    // Testing the offset against both bounds before adding keeps the sum from overflowing. At
    // position 4 of 10 bytes, SEEK_CUR takes -4 to 6; a refused seek leaves the position as it
    // was.
    if (offset < -base || offset > size - base) return -1;
    offset_ = static_cast<size_t>(base + offset);
    return 0;
  }

  int64_t Tell() override { return static_cast<int64_t>(offset_); }
  int Eof() override { return offset_ >= bytes_.size ? 1 : 0; }
  bool MayBlock() override { return false; }

  SharedBytes TakeRemaining() {
    SharedBytes rest;
    if (offset_ < bytes_.size) {
      // Shares ownership of the whole block but points at the first unread byte, so the bytes
      // outlive this reader.
      rest.data = std::shared_ptr<const unsigned char>(bytes_.data, bytes_.data.get() + offset_);
      rest.size = bytes_.size - offset_;
    }
    // The reader now stands at its end, as if the bytes had been read.
    offset_ = bytes_.size;
    return rest;
  }

 private:
  const SharedBytes bytes_;
  size_t offset_ = 0;

  QUOREL_IMPLEMENT_REFCOUNTING(BytesReader);
};

}  // namespace

CefRefPtr<CefStreamReader> CreateStreamForSharedBytes(SharedBytes bytes) {
  if (bytes.data == nullptr) bytes.size = 0;
  return new BytesReader(std::move(bytes));
}

std::optional<SharedBytes> TakeRemainingSharedBytes(CefStreamReader& reader) {
  // A reader of another class gives nullopt and keeps its position, so the caller can still read
  // it the ordinary way.
  auto* bytesReader = dynamic_cast<BytesReader*>(&reader);
  if (bytesReader == nullptr) return std::nullopt;
  return bytesReader->TakeRemaining();
}

}  // namespace quorel::runtime

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(void* data, size_t size) {
  using quorel::runtime::SharedBytes;
  // No bytes make an empty reader even when data is null; null with a size above zero makes none.
  if (size == 0) return quorel::runtime::CreateStreamForSharedBytes(SharedBytes{});
  if (data == nullptr) return nullptr;
  std::shared_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[size]);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy.get(), data, size);
  return quorel::runtime::CreateStreamForSharedBytes(
      SharedBytes{std::shared_ptr<const unsigned char>(copy, copy.get()), size});
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(std::vector<unsigned char>&& data) {
  using quorel::runtime::SharedBytes;
  if (data.empty()) return quorel::runtime::CreateStreamForSharedBytes(SharedBytes{});
  auto owner = std::make_shared<std::vector<unsigned char>>(std::move(data));
  // Size and pointer are taken before owner is moved into the result, which leaves owner empty.
  const size_t size = owner->size();
  const unsigned char* bytes = owner->data();
  return quorel::runtime::CreateStreamForSharedBytes(
      SharedBytes{std::shared_ptr<const unsigned char>(std::move(owner), bytes), size});
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForStaticData(const void* data, size_t size) {
  using quorel::runtime::SharedBytes;
  if (size == 0) return quorel::runtime::CreateStreamForSharedBytes(SharedBytes{});
  if (data == nullptr) return nullptr;
  // An owner that frees nothing: the bytes outlive every reader.
  std::shared_ptr<const unsigned char> unowned(static_cast<const unsigned char*>(data),
                                               [](const unsigned char*) {});
  return quorel::runtime::CreateStreamForSharedBytes(SharedBytes{std::move(unowned), size});
}
