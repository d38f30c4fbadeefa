/*
 * Answers the Windows resource calls from the constant table linked into the executable.
 * FindResourceW turns type and name into numbers and returns the address of the matching entry as
 * the HRSRC; LoadResource turns that into the address of the bytes, which LockResource passes
 * through, and SizeofResource gives their length. Nothing is copied or allocated, so no handle has
 * to be released.
 */
#include <windows.h>

#include <cstring>

#include "ResourceTable.h"

extern "C" {
extern const uint64_t quorel_resource_table[] __attribute__((weak));
}

namespace quorel::win32 {
namespace {

// The executable's module handle only has to be non-null and distinct.
char executable_module_tag;

HMODULE ExecutableModule() {
  return reinterpret_cast<HMODULE>(&executable_module_tag);
}

// A null module stands for the executable too.
bool IsExecutable(HMODULE module) {
  return module == nullptr || module == ExecutableModule();
}

// Resource names and types are numbers below 0x10000 carried in the pointer,
// or "#<decimal>" strings. Other strings are names no linked resource has.
bool ResourceNumber(LPCWSTR name, uint64_t* number) {
  // Has to be tested first: a small number carried in the pointer is not an address that can be
  // read.
  if (IS_INTRESOURCE(name)) {
    *number = reinterpret_cast<ULONG_PTR>(name);
    return true;
  }
  if (name[0] != L'#' || name[1] == L'\0') return false;
  uint64_t value = 0;
  for (const wchar_t* c = name + 1; *c != L'\0'; ++c) {
    if (*c < L'0' || *c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(*c - L'0');
    // Checked after each digit, so value never exceeds 65535 * 10 + 9 and a long string cannot
    // overflow it. "#14" goes through 1 to 14.
    if (value > 0xFFFF) return false;
  }
  *number = value;
  return true;
}

// Compares addresses only and never reads through the handle, so a stray pointer can be tested as
// well.
bool IsTableEntry(HRSRC info) {
  const auto entries = LinkedResources();
  const auto* entry = reinterpret_cast<const ResourceEntry*>(info);
  for (const auto& e : entries) {
    if (&e == entry) return true;
  }
  return false;
}

}  // namespace

std::span<const ResourceEntry> LinkedResources() {
  // The weak symbol's address is null when no table is linked, so this test must precede reading
  // the count.
  if (quorel_resource_table == nullptr) return {};
  // Entries follow the count word directly. Each is four 64-bit words, so the second starts at
  // word 5; ResourceEntry must keep that layout.
  const auto* entries = reinterpret_cast<const ResourceEntry*>(quorel_resource_table + 1);
  return {entries, static_cast<size_t>(quorel_resource_table[0])};
}

const unsigned char* ResourceBytes(const ResourceEntry& entry) {
  // The offset counts bytes from the start of the table, not from the entry.
  return reinterpret_cast<const unsigned char*>(quorel_resource_table) + entry.offset;
}

// The first match wins if a type and id occur twice.
const ResourceEntry* FindLinkedResource(uint64_t type, uint64_t id) {
  for (const auto& e : LinkedResources()) {
    if (e.type == type && e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace quorel::win32

using quorel::win32::ResourceEntry;

extern "C" {

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName == nullptr) return quorel::win32::ExecutableModule();
  // Any name fails, even the executable's own.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  uint64_t id = 0;
  uint64_t type = 0;
  if (!quorel::win32::IsExecutable(hModule) || lpName == nullptr || lpType == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The type is converted first, so it decides the error when both strings are unusable. A valid
  // type number without entries ends in the name error below.
  if (!quorel::win32::ResourceNumber(lpType, &type)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!quorel::win32::ResourceNumber(lpName, &id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const ResourceEntry* entry = quorel::win32::FindLinkedResource(type, id);
  if (entry == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The cast only fits the handle type; the entry is constant and must not be written through it.
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  if (!quorel::win32::IsExecutable(hModule) || hResInfo == nullptr ||
      !quorel::win32::IsTableEntry(hResInfo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* entry = reinterpret_cast<const ResourceEntry*>(hResInfo);
  return const_cast<unsigned char*>(quorel::win32::ResourceBytes(*entry));
}

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  if (!quorel::win32::IsExecutable(hModule) || hResInfo == nullptr ||
      !quorel::win32::IsTableEntry(hResInfo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* entry = reinterpret_cast<const ResourceEntry*>(hResInfo);
  // A size that does not fit is reported as 0 rather than cut off: 0x100000001 would otherwise
  // read as 1.
  return entry->size > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(entry->size);
}

// Linked resources are already in memory, so the global handle is the data.
LPVOID WINAPI LockResource(HGLOBAL hResData) {
  return hResData;
}

}  // extern "C"
