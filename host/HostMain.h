// The main routine of every process. Main thread.
#pragma once

#include <windows.h>

// Answers the exit code: the runtime's value in a runtime sub-process, 0 after
// the game window closed.
int HostMain(HINSTANCE instance);
