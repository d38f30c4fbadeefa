/*
 * Runs one process from start to exit. A runtime sub-process does all its work inside
 * CefExecuteProcess; the browser process gets -1 there and goes on to Steam, the window's message
 * loop and shutdown.
 */
#include "host/HostMain.h"

#include "host/HostApp.h"
#include "runtime/Runtime.h"
#include "steam/steam_api.h"

int HostMain(HINSTANCE instance) {
  CefMainArgs mainArgs(instance);
  CefRefPtr<HostApp> app = new HostApp();

  const int exitCode = CefExecuteProcess(mainArgs, app.get(), nullptr);
  if (exitCode >= 0) return exitCode;

  // Without Steam the game still starts; the commands then answer
  // "Steam not available".
  SteamAPI_Init();
  if (ISteamUtils* utils = SteamUtils()) utils->SetOverlayNotificationPosition(k_EPositionTopRight);

  CefSettings settings;
  settings.size = sizeof(cef_settings_t);
  settings.no_sandbox = 1;

  CefInitialize(mainArgs, settings, app.get(), nullptr);
  CefRunMessageLoop();
  CefShutdown();
  return 0;
}
