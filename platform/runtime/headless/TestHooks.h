// The headless engine's test hooks (core/TestHooks.h): the fault actions of a page-action
// script and refused windows. A program built without them refuses each one.
//
// Threads: UI thread.
#pragma once

#include <string>

#include "runtime/CommandLine.h"

namespace quorel::runtime::headless {
// The script's `crash KIND`: the fault the crash hooks are tested with. The line to print
// when the program went on (empty when there is none to print).
std::string Crash(const std::string& kind);
// The script's `throw`: an exception out of a runtime callback. The line to print when
// nothing was thrown.
std::string Throw();
// Whether the window system is to refuse every window (--headless-refuse-windows).
bool RefuseWindows(const CefCommandLine& commandLine);
}  // namespace quorel::runtime::headless
