// Which of the program's own commands a key press asks for. The keys are
// taken before the page sees them; any other key is the page's.
//
// Threads: any (no state).
#pragma once

#include "runtime/Runtime.h"

enum class KeyCommand {
  kNone,
  // Fullscreen and back: F11, Alt+Enter.
  kToggleFullscreen,
  // Load the page again: F5, for developers only.
  kReload,
};

struct KeyContext {
  // The program was started with a developer switch (--game-folder or
  // --enable-inspector).
  bool developer = false;
};

// The switches that make a run a developer's.
inline constexpr const char* kDeveloperSwitches[] = {"game-folder", "enable-inspector"};

KeyCommand CommandForKey(const CefKeyEvent& event, const KeyContext& context);
