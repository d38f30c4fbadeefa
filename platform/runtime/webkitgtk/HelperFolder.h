// The descriptor of the engine's helper folder in a Linux depot.
//
// The depot's launcher holds the folder of the web and network processes open
// as a descriptor (QUOREL_WEBKIT_HELPER_FD names it) that the depot's copy of
// libwebkit2gtk starts them from. The engine needs it only while it starts a
// helper; every other program the game starts (the desktop's opener of outside
// links, and the browser behind it) must not inherit it.
//
// Threads: the main thread, before any other thread starts.
#pragma once

namespace quorel::runtime::webkitgtk {

// Marks the descriptor QUOREL_WEBKIT_HELPER_FD names close-on-exec when it is
// an open folder, and removes the variable from the environment. Without the
// variable, or when it names no open folder, changes nothing but the variable.
// Returns whether it marked a descriptor.
bool KeepHelperFolderFromChildren();

}  // namespace quorel::runtime::webkitgtk
