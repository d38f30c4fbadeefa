// The engines built into the runtime, one entry each, and the choice among
// them. Which entries exist is decided by the build: each engine folder that
// is built defines its entry function (`<Name>EngineEntry`), and the build
// writes the list of them, windowed engines first, the headless engine last.
//
// Threads: main thread, at start.
#pragma once

#include <memory>
#include <span>

#include "core/Engine.h"
#include "runtime/CommandLine.h"

namespace quorel::runtime {

struct EngineEntry {
  const char* name;
  // A windowed engine shows pages in windows; --headless and
  // --headless-script pass over it.
  bool windowed;
  // Whether the engine can be chosen at all in this process. A display
  // that is missing is not asked here: the windowed engine is chosen
  // anyway and its start fails, which the program reports.
  bool (*available)();
  std::unique_ptr<Engine> (*make)();
};

// The built engines in the order they are preferred.
std::span<const EngineEntry> BuiltEngines();

// The first available engine of `engines` the command line allows; null
// when there is none.
std::unique_ptr<Engine> ChooseEngine(std::span<const EngineEntry> engines,
                                     CefCommandLine& commandLine);

}  // namespace quorel::runtime
