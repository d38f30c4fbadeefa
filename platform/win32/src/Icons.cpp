#include <windows.h>

#include <quorel/win32_icons.h>
#include <quorel/win32_window.h>
#include <mutex>
#include <new>

#include "IconGroup.h"
#include "ResourceTable.h"

namespace quorel::win32 {
namespace {

constexpr uint64_t kIconType = 3;
constexpr uint64_t kGroupIconType = 14;
constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;

uint16_t Word(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct LoadedIcon {
  uint64_t group_id;
  std::vector<IconImage> images;
};

// Icons are loaded once per group and kept for the life of the process, as
// shared icons are on Windows; a handle is its index in this table plus one.
struct IconTable {
  std::mutex mutex;
  std::vector<LoadedIcon> icons;
};

IconTable& Icons() {
  static IconTable* table = new IconTable;
  return *table;
}

}  // namespace

std::optional<std::vector<IconGroupEntry>> ParseIconGroup(const unsigned char* data, size_t size) {
  if (data == nullptr || size < kGroupHeaderSize) return std::nullopt;
  if (Word(data) != 0 || Word(data + 2) != 1) return std::nullopt;
  const size_t count = Word(data + 4);
  if (count == 0 || size < kGroupHeaderSize + count * kGroupEntrySize) return std::nullopt;
  std::vector<IconGroupEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* e = data + kGroupHeaderSize + i * kGroupEntrySize;
    entries.push_back({e[0] == 0 ? 256 : e[0], e[1] == 0 ? 256 : e[1], Word(e + 12)});
  }
  return entries;
}

std::vector<IconImage> IconImages(HICON icon) {
  const auto handle = reinterpret_cast<uintptr_t>(icon);
  auto& table = Icons();
  std::lock_guard lock(table.mutex);
  if (handle == 0 || handle > table.icons.size()) return {};
  try {
    return table.icons[handle - 1].images;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

namespace {

std::optional<std::vector<IconImage>> LoadGroupImages(uint64_t group_id) {
  const ResourceEntry* group = FindLinkedResource(kGroupIconType, group_id);
  if (group == nullptr) return std::nullopt;
  auto entries = ParseIconGroup(ResourceBytes(*group), group->size);
  if (!entries) return std::nullopt;
  std::vector<IconImage> images;
  for (const auto& entry : *entries) {
    const ResourceEntry* image = FindLinkedResource(kIconType, entry.icon_id);
    if (image == nullptr || image->size == 0) return std::nullopt;
    images.push_back({entry.width, entry.height, ResourceBytes(*image), image->size});
  }
  return images;
}

HICON LoadIconHandle(uint64_t group_id) {
  auto& table = Icons();
  std::lock_guard lock(table.mutex);
  for (size_t i = 0; i < table.icons.size(); ++i) {
    if (table.icons[i].group_id == group_id) return reinterpret_cast<HICON>(i + 1);
  }
  auto images = LoadGroupImages(group_id);
  if (!images) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  table.icons.push_back({group_id, std::move(*images)});
  return reinterpret_cast<HICON>(table.icons.size());
}

}  // namespace
}  // namespace quorel::win32

extern "C" {

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  // A null instance asks for the system's stock icons, of which there are none.
  if (hInstance == nullptr || lpIconName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (hInstance != GetModuleHandleW(nullptr)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HRSRC group = FindResourceW(hInstance, lpIconName, RT_GROUP_ICON);
  if (group == nullptr) return nullptr;
  const auto* entry = reinterpret_cast<const quorel::win32::ResourceEntry*>(group);
  try {
    return quorel::win32::LoadIconHandle(entry->id);
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

DWORD WINAPI SetClassLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  if (hWnd == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (nIndex != GCL_HICON) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  const LONG previous = hWnd->class_icon_value;
  hWnd->class_icon_value = dwNewLong;
  hWnd->SetIcon(reinterpret_cast<HICON>(static_cast<uintptr_t>(static_cast<DWORD>(dwNewLong))));
  return static_cast<DWORD>(previous);
}

}  // extern "C"
