#include "client/KeyCommands.h"

#include <windows.h>

namespace {

// The modifiers that make a different key: Shift, Ctrl, Alt, Command. The
// lock keys and which side of the keyboard a key is on do not.
constexpr uint32 kChordModifiers =
    EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN | EVENTFLAG_COMMAND_DOWN;

struct Binding {
  int keyCode;
  uint32 modifiers;
  KeyCommand command;
  bool developerOnly;
};

constexpr Binding kBindings[] = {
    {VK_F11, EVENTFLAG_NONE, KeyCommand::kToggleFullscreen, false},
    {VK_RETURN, EVENTFLAG_ALT_DOWN, KeyCommand::kToggleFullscreen, false},
    {VK_F5, EVENTFLAG_NONE, KeyCommand::kReload, true},
};

}  // namespace

KeyCommand CommandForKey(const CefKeyEvent& event, const KeyContext& context) {
  // A command runs once, when its key goes down.
  if (event.type != KEYEVENT_RAWKEYDOWN && event.type != KEYEVENT_KEYDOWN) return KeyCommand::kNone;
  const uint32 chord = event.modifiers & kChordModifiers;
  for (const Binding& binding : kBindings) {
    if (binding.keyCode != event.windows_key_code || binding.modifiers != chord) continue;
    if (binding.developerOnly && !context.developer) return KeyCommand::kNone;
    return binding.command;
  }
  return KeyCommand::kNone;
}
