/*
 * Takes the first usable entry in list order, so an earlier engine wins over a later one.
 */
#include "core/EngineTable.h"

namespace quorel::runtime {

std::unique_ptr<Engine> ChooseEngine(std::span<const EngineEntry> engines,
                                     CefCommandLine& commandLine) {
  const bool headless =
      commandLine.HasSwitch("headless-script") || commandLine.HasSwitch("headless");
  for (const EngineEntry& entry : engines) {
    if (headless && entry.windowed) continue;
    // An entry with a null check counts as unavailable.
    if (entry.available && entry.available()) return entry.make();
  }
  return nullptr;
}

}  // namespace quorel::runtime
