/*
 * Hands a fault's exception pointers to Steam's minidump writer, from a translator that returns
 * and a filter that ends the process.
 */
#include "host/CrashHooks.h"

#include "steam/steam_api.h"

namespace {
constexpr uint32 kMiniDumpBuildId = 1;
}  // namespace

void TranslateStructuredException(unsigned int code, EXCEPTION_POINTERS* pointers) {
  SteamAPI_WriteMiniDump(code, pointers, kMiniDumpBuildId);
}

LONG WINAPI WriteDumpOnUnhandledException(EXCEPTION_POINTERS* pointers) {
  SteamAPI_WriteMiniDump(0, pointers, kMiniDumpBuildId);
  return EXCEPTION_EXECUTE_HANDLER;
}
