/*
 * Turns the linked icon groups into icon handles and keeps the icon chosen for each window class.
 * LoadIconW finds a group, LoadIconHandle parses it and stores its images in the icon table, and
 * IconImages resolves the handle back to them. Window constructors and destructors keep the class
 * table current; SetClassLongW stores a class icon there and hands it to the live windows, and
 * ShowClassIcon applies it to a single window. Each table has its own mutex, and no code here
 * holds both at once.
 */
#include <windows.h>

#include <quorel/win32_icons.h>
#include <quorel/win32_window.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "IconGroup.h"
#include "ResourceTable.h"

namespace quorel::win32 {
namespace {

constexpr uint64_t kIconType = 3;
constexpr uint64_t kGroupIconType = 14;
constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;

// Built from single bytes, so neither alignment nor host byte order matters: the bytes 0x2C 0x01
// give 0x012C, which is 300.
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

// Allocated once and never deleted, so the table still exists while static objects are being
// destroyed at exit.
IconTable& Icons() {
  static IconTable* table = new IconTable;
  return *table;
}

// The icon SetClassLongW gave each window class and the windows alive in it,
// so later windows of a class show its icon too.
struct WindowClass {
  // Zero means no icon was set; ShowClassIcon then leaves the window as it is.
  LONG icon_value = 0;
  // Not owned: the window's constructor adds the pointer and its destructor removes it.
  std::vector<HWND> windows;
};

struct ClassTable {
  std::mutex mutex;
  // An entry outlives the last window of its class, which is how the icon value reaches windows
  // created later.
  std::map<std::string, WindowClass> classes;
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable;
  return *table;
}

// Whether `window` is a window still there, found without reading through the handle (a
// window's handle goes with it). With the table's lock held.
bool Alive(const ClassTable& table, HWND window) {
  if (window == nullptr) return false;
  // Every class is searched because the class name could only be read through the handle, which is
  // not yet known to be valid.
  for (const auto& [name, windowClass] : table.classes) {
    if (std::find(windowClass.windows.begin(), windowClass.windows.end(), window) !=
        windowClass.windows.end()) {
      return true;
    }
  }
  return false;
}

// The step through DWORD stops a negative LONG from being sign-extended to pointer width: -1
// becomes 0xFFFFFFFF.
HICON AsIcon(LONG value) {
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(static_cast<DWORD>(value)));
}

}  // namespace

void ShowClassIcon(HWND window) {
  LONG value = 0;
  {
    auto& table = Classes();
    std::lock_guard lock(table.mutex);
    if (!Alive(table, window)) return;
    const auto it = table.classes.find(window->WindowClass());
    if (it != table.classes.end()) value = it->second.icon_value;
  }
  // Called after the lock is released, as in SetClassLongW.
  if (value != 0) window->SetIcon(AsIcon(value));
}

std::optional<std::vector<IconGroupEntry>> ParseIconGroup(const unsigned char* data, size_t size) {
  if (data == nullptr || size < kGroupHeaderSize) return std::nullopt;
  if (Word(data) != 0 || Word(data + 2) != 1) return std::nullopt;
  const size_t count = Word(data + 4);
  // Two entries need 6 + 2 * 14 = 34 bytes; extra bytes at the end are accepted. The count is at
  // most 65535, so the product cannot overflow.
  if (count == 0 || size < kGroupHeaderSize + count * kGroupEntrySize) return std::nullopt;
  std::vector<IconGroupEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* e = data + kGroupHeaderSize + i * kGroupEntrySize;
    entries.push_back({e[0] == 0 ? 256 : e[0], e[1] == 0 ? 256 : e[1], Word(e + 12)});
  }
  return entries;
}

// Handle 3 reads index 2; null or a number past the end gives an empty list, and so does running
// out of memory. The list is returned as a copy because a later load may reallocate the table.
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

// All or nothing: one missing or empty image rejects the whole group, so a handle never stands for
// a partial icon.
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
  // Held across both search and load, so two threads asking for the same group cannot add it
  // twice. A failed load is not remembered and is tried again next time.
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
  // The size after the push is the new index plus one: the first icon gets handle 1, and null
  // never names an icon.
  return reinterpret_cast<HICON>(table.icons.size());
}

}  // namespace
}  // namespace quorel::win32

HWND__::HWND__() : HWND__(quorel::win32::kBrowserWindowClass) {}

HWND__::HWND__(std::string windowClass) : window_class_(std::move(windowClass)) {
  auto& table = quorel::win32::Classes();
  std::lock_guard lock(table.mutex);
  // Uses the member, since the parameter has been moved from. The first window of a class creates
  // its entry.
  table.classes[window_class_].windows.push_back(this);
}

HWND__::~HWND__() {
  auto& table = quorel::win32::Classes();
  std::lock_guard lock(table.mutex);
  auto& windows = table.classes[window_class_].windows;
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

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
  // FindResourceW has already set the last error.
  if (group == nullptr) return nullptr;
  // The HRSRC is the address of a table entry, so the numeric id can be read from it directly.
  const auto* entry = reinterpret_cast<const quorel::win32::ResourceEntry*>(group);
  try {
    return quorel::win32::LoadIconHandle(entry->id);
  } catch (const std::exception&) {
    // Caught here so that no exception leaves the C interface.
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
  LONG previous = 0;
  std::vector<HWND> windows;
  try {
    auto& table = quorel::win32::Classes();
    std::lock_guard lock(table.mutex);
    // Must come before WindowClass(), which reads through the handle.
    if (!quorel::win32::Alive(table, hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    auto& windowClass = table.classes[hWnd->WindowClass()];
    // Copied before the icon value changes, so a failed allocation leaves the class as it was.
    windows = windowClass.windows;
    previous = std::exchange(windowClass.icon_value, dwNewLong);
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Outside the lock, since SetIcon runs the engine's code.
  for (HWND window : windows) window->SetIcon(quorel::win32::AsIcon(dwNewLong));
  // Zero can mean either a failure or that the class had no icon before.
  return static_cast<DWORD>(previous);
}

BOOL WINAPI IsWindow(HWND hWnd) {
  auto& table = quorel::win32::Classes();
  std::lock_guard lock(table.mutex);
  return quorel::win32::Alive(table, hWnd) ? TRUE : FALSE;
}

}  // extern "C"
