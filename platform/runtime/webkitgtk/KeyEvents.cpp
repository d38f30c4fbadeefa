/*
 * Translates a GDK key event into the runtime's key event: kind, key code and modifier flags. The
 * key code comes from the key symbol, first by ranges for function keys, letters and digits, then
 * by a small table for named keys, which can also mark the keypad.
 */
#include "webkitgtk/KeyEvents.h"

#include <windows.h>

namespace quorel::runtime::webkitgtk {
namespace {

struct Named {
  guint keyval;
  int keyCode;
  bool keypad;
};

constexpr Named kNamed[] = {
    {GDK_KEY_Return, VK_RETURN, false},    {GDK_KEY_KP_Enter, VK_RETURN, true},
    {GDK_KEY_ISO_Enter, VK_RETURN, false}, {GDK_KEY_Escape, VK_ESCAPE, false},
    {GDK_KEY_BackSpace, 0x08, false},      {GDK_KEY_Tab, 0x09, false},
    {GDK_KEY_space, 0x20, false},
};

}  // namespace

CefKeyEvent ToKeyEvent(const GdkEventKey& key) {
  CefKeyEvent event;
  event.type = key.type == GDK_KEY_RELEASE ? KEYEVENT_KEYUP : KEYEVENT_RAWKEYDOWN;
  event.native_key_code = static_cast<int>(key.keyval);
  const guint keyval = key.keyval;
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) {
    event.windows_key_code = VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
  } else if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) {
    // Letters have one virtual-key code for both cases: GDK_KEY_c gives 'A' + 2 = 'C', the same as
    // GDK_KEY_C.
    event.windows_key_code = 'A' + static_cast<int>(keyval - GDK_KEY_a);
  } else if ((keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) ||
             (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)) {
    // These key symbols equal their ASCII codes, which are also the virtual-key codes.
    event.windows_key_code = static_cast<int>(keyval);
  }
  for (const Named& named : kNamed) {
    if (named.keyval != keyval) continue;
    event.windows_key_code = named.keyCode;
    if (named.keypad) event.modifiers |= EVENTFLAG_IS_KEY_PAD;
  }
  const guint state = key.state;
  // GDK's state is the one just before the event, so pressing Shift itself arrives without the
  // Shift flag.
  if (state & GDK_SHIFT_MASK) event.modifiers |= EVENTFLAG_SHIFT_DOWN;
  if (state & GDK_CONTROL_MASK) event.modifiers |= EVENTFLAG_CONTROL_DOWN;
  if (state & GDK_MOD1_MASK) event.modifiers |= EVENTFLAG_ALT_DOWN;
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) event.modifiers |= EVENTFLAG_COMMAND_DOWN;
  if (state & GDK_LOCK_MASK) event.modifiers |= EVENTFLAG_CAPS_LOCK_ON;
  if (state & GDK_MOD2_MASK) event.modifiers |= EVENTFLAG_NUM_LOCK_ON;
  event.is_system_key = (state & GDK_MOD1_MASK) != 0;
  return event;
}

}  // namespace quorel::runtime::webkitgtk
