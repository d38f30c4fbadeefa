#include "runtime/ZipArchive.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZipFormat.h"
#include "ZipSharedBytes.h"
#include "text/AsciiCase.h"

namespace quorel::runtime {
namespace {

// Larger archives are refused rather than read into memory. The game's
// content is far smaller; the bound keeps a stream without end from
// exhausting memory.
constexpr uint64_t kMaxArchiveSize = uint64_t{1} << 32;
constexpr size_t kReadChunk = 64 * 1024;

std::optional<SharedBytes> ReadWholeStream(CefStreamReader& stream) {
  if (std::optional<SharedBytes> shared = TakeRemainingSharedBytes(stream)) {
    if (shared->size > kMaxArchiveSize) return std::nullopt;
    return shared;
  }
  auto buffer = std::make_shared<std::vector<unsigned char>>();
  try {
    for (;;) {
      const size_t used = buffer->size();
      if (used >= kMaxArchiveSize) return std::nullopt;
      buffer->resize(used + kReadChunk);
      const size_t got = std::min(stream.Read(buffer->data() + used, 1, kReadChunk), kReadChunk);
      buffer->resize(used + got);
      if (got == 0) break;
    }
    buffer->shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return SharedBytes{std::shared_ptr<const unsigned char>(buffer, buffer->data()), buffer->size()};
}

class ZipFile final : public CefZipArchive::File {
 public:
  explicit ZipFile(SharedBytes bytes) : bytes_(std::move(bytes)) {}

  const unsigned char* GetData() override { return bytes_.data.get(); }
  size_t GetDataSize() override { return bytes_.size; }
  CefRefPtr<CefStreamReader> GetStreamReader() override {
    return CreateStreamForSharedBytes(bytes_);
  }

 private:
  const SharedBytes bytes_;

  QUOREL_IMPLEMENT_REFCOUNTING(ZipFile);
};

class ZipArchive final : public CefZipArchive {
 public:
  size_t Load(CefRefPtr<CefStreamReader> stream, const CefString& /*password*/,
              bool overwriteExisting) override {
    if (!stream) return 0;
    std::optional<SharedBytes> archive = ReadWholeStream(*stream);
    if (!archive || archive->size == 0) return 0;
    size_t added = 0;
    for (zip::EntryRecord& record : zip::ReadDirectory(archive->data.get(), archive->size)) {
      auto [it, inserted] =
          slots_.try_emplace(quorel::text::AsciiLowered(CefString(record.name).ToString16()));
      Slot& slot = it->second;
      if (!inserted && !overwriteExisting && slot.IsResolved()) continue;
      record.name.clear();
      slot.candidates.push_back(
          Candidate{*archive, std::move(record), overwriteExisting, State::Unchecked, nullptr});
      if (inserted || overwriteExisting) ++added;
    }
    return added;
  }

  bool HasFile(const CefString& fileName) override { return Find(fileName) != nullptr; }

  CefRefPtr<File> GetFile(const CefString& fileName) override { return Find(fileName); }

  bool RemoveFile(const CefString& fileName) override {
    const auto it = slots_.find(quorel::text::AsciiLowered(fileName.ToString16()));
    if (it == slots_.end()) return false;
    const bool held = Resolve(it->second) != nullptr;
    slots_.erase(it);
    return held;
  }

  size_t GetFiles(FileMap& map) override {
    map.clear();
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (File* file = Resolve(it->second)) {
        map.emplace(CefString(it->first), file);
        ++it;
      } else {
        it = slots_.erase(it);
      }
    }
    return map.size();
  }

  size_t GetFileCount() override {
    size_t count = 0;
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (Resolve(it->second) != nullptr) {
        ++count;
        ++it;
      } else {
        it = slots_.erase(it);
      }
    }
    return count;
  }

  void Clear() override { slots_.clear(); }

 private:
  enum class State { Unchecked, Sound, Corrupt };

  // One entry that may become the file of its name, once its data is read.
  struct Candidate {
    SharedBytes archive;
    zip::EntryRecord record;
    bool overwrite = false;
    State state = State::Unchecked;
    CefRefPtr<File> file;

    bool Check() {
      if (state == State::Unchecked) {
        std::optional<SharedBytes> bytes = zip::ExtractEntry(archive, record);
        state = bytes ? State::Sound : State::Corrupt;
        if (bytes) file = new ZipFile(std::move(*bytes));
        // The archive's bytes are kept only while some entry still needs them.
        archive = SharedBytes{};
      }
      return state == State::Sound;
    }
  };

  // Every entry of one folded name, in the order they were loaded.
  struct Slot {
    std::vector<Candidate> candidates;

    bool IsResolved() const {
      return candidates.size() == 1 && candidates.front().state == State::Sound;
    }
  };

  // The file that reading every candidate in order would have kept: the last
  // sound candidate of an overwriting Load if there is one (it replaced all
  // before it and nothing later replaced it), otherwise the first sound
  // candidate. Candidates are inflated in that order until one is sound, so
  // a lookup usually inflates one entry. The slot then holds just the winner.
  static File* Resolve(Slot& slot) {
    if (slot.IsResolved()) return slot.candidates.front().file.get();
    auto& candidates = slot.candidates;
    auto winner = std::find_if(candidates.rbegin(), candidates.rend(), [](Candidate& c) {
                    return c.overwrite && c.Check();
                  }).base();
    if (winner == candidates.begin()) {
      winner = std::find_if(candidates.begin(), candidates.end(),
                            [](Candidate& c) { return c.Check(); });
    } else {
      --winner;
    }
    if (winner == candidates.end()) {
      candidates.clear();
      return nullptr;
    }
    Candidate kept = std::move(*winner);
    kept.overwrite = false;
    candidates.clear();
    candidates.push_back(std::move(kept));
    return candidates.front().file.get();
  }

  File* Find(const CefString& fileName) {
    const auto it = slots_.find(quorel::text::AsciiLowered(fileName.ToString16()));
    if (it == slots_.end()) return nullptr;
    File* file = Resolve(it->second);
    if (file == nullptr) slots_.erase(it);
    return file;
  }

  std::map<std::u16string, Slot> slots_;

  QUOREL_IMPLEMENT_REFCOUNTING(ZipArchive);
};

}  // namespace
}  // namespace quorel::runtime

CefRefPtr<CefZipArchive> CefZipArchive::Create() {
  return new quorel::runtime::ZipArchive();
}
