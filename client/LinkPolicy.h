// Which addresses may be handed to the shell. Any thread.
//
// The shell opens an address with whatever program is registered for it, so
// a local path, a file: address or an unknown scheme could start a program.
// Only web, mail and Steam addresses leave the game.
#pragma once

#include <string>

bool IsOpenableAddress(const std::wstring& address);
