// The Steam layer's crash reports, made ready before anything can crash: the entry point
// calls this first, before it registers the crash hooks, so a fault before SteamAPI_Init
// (or with Steam off) still writes a report. SteamAPI_Init prepares them again for the
// root it settles on.
//
// Threads: the main thread, before other threads start.
#pragma once

namespace quorel::steam {
void PrepareCrashReports();
}  // namespace quorel::steam
