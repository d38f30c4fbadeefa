/*
 * Feeds a table of key events to CommandForKey and checks the command each one gives. Key builds
 * the event for a row, Name turns the actual and the expected command into text, and the loop at
 * the end compares the two. The rows are independent of each other, since each call gets its own
 * event and its own KeyContext.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "client/KeyCommands.h"

namespace {

// The defaults describe a plain raw key press, so a row spells out only what differs. The type
// comes last, so a row that sets it must also pass the modifiers, as in Key(VK_F11, 0,
// KEYEVENT_KEYUP).
CefKeyEvent Key(int code, uint32 modifiers = 0, cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN) {
  CefKeyEvent event;
  event.type = type;
  event.windows_key_code = code;
  event.modifiers = modifiers;
  return event;
}

// Gives every command its own text, so a failed comparison prints words. Two commands sharing one
// text would compare as equal and hide a mismatch.
const char* Name(KeyCommand command) {
  switch (command) {
    case KeyCommand::kNone:
      return "none";
    case KeyCommand::kToggleFullscreen:
      return "fullscreen";
    case KeyCommand::kReload:
      return "reload";
  }
  return "?";
}

TEST(ClientKeyCommands, KeysChordsAndDeveloperRuns) {
  struct Case {
    const char* name;
    CefKeyEvent event;
    // Goes into the KeyContext: F5 gives kReload when this is true and kNone when it is false.
    bool developer;
    KeyCommand expected;
  };
  const Case cases[] = {
      {"F11", Key(VK_F11), false, KeyCommand::kToggleFullscreen},
      {"F11 as the engine's key down", Key(VK_F11, 0, KEYEVENT_KEYDOWN), false,
       KeyCommand::kToggleFullscreen},
      {"F11 with caps and num lock", Key(VK_F11, EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_NUM_LOCK_ON),
       false, KeyCommand::kToggleFullscreen},
      {"Ctrl+F11", Key(VK_F11, EVENTFLAG_CONTROL_DOWN), false, KeyCommand::kNone},
      {"Shift+F11", Key(VK_F11, EVENTFLAG_SHIFT_DOWN), false, KeyCommand::kNone},
      {"Alt+F11", Key(VK_F11, EVENTFLAG_ALT_DOWN), false, KeyCommand::kNone},
      {"F11 let go", Key(VK_F11, 0, KEYEVENT_KEYUP), false, KeyCommand::kNone},
      {"F11's character", Key(VK_F11, 0, KEYEVENT_CHAR), false, KeyCommand::kNone},
      {"Alt+Enter", Key(VK_RETURN, EVENTFLAG_ALT_DOWN), false, KeyCommand::kToggleFullscreen},
      {"Alt+Enter on the key pad", Key(VK_RETURN, EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_KEY_PAD), false,
       KeyCommand::kToggleFullscreen},
      {"Alt+Enter with the left Alt", Key(VK_RETURN, EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_LEFT), false,
       KeyCommand::kToggleFullscreen},
      {"Enter", Key(VK_RETURN), false, KeyCommand::kNone},
      {"Ctrl+Alt+Enter", Key(VK_RETURN, EVENTFLAG_ALT_DOWN | EVENTFLAG_CONTROL_DOWN), false,
       KeyCommand::kNone},
      {"Alt+Enter's character", Key(VK_RETURN, EVENTFLAG_ALT_DOWN, KEYEVENT_CHAR), false,
       KeyCommand::kNone},
      {"F5 in a player's run", Key(VK_F5), false, KeyCommand::kNone},
      {"F5 in a developer's run", Key(VK_F5), true, KeyCommand::kReload},
      {"Ctrl+F5 in a developer's run", Key(VK_F5, EVENTFLAG_CONTROL_DOWN), true, KeyCommand::kNone},
      {"F5 let go in a developer's run", Key(VK_F5, 0, KEYEVENT_KEYUP), true, KeyCommand::kNone},
      {"F11 in a developer's run", Key(VK_F11), true, KeyCommand::kToggleFullscreen},
      {"Escape", Key(VK_ESCAPE), true, KeyCommand::kNone},
      {"F12", Key(VK_F12), true, KeyCommand::kNone},
      {"Alt+F4", Key(VK_F4, EVENTFLAG_ALT_DOWN), true, KeyCommand::kNone},
      {"the letter K", Key('K'), true, KeyCommand::kNone},
  };
  for (const Case& c : cases) {
    // EXPECT_STREQ compares the characters, not the pointers, and a mismatch doesn't stop the
    // loop, so the remaining rows still run.
    EXPECT_STREQ(Name(CommandForKey(c.event, KeyContext{c.developer})), Name(c.expected)) << c.name;
  }
}

}  // namespace
