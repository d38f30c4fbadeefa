// Which addresses may be handed to the shell. Any thread.
//
// The shell opens an address with whatever program is registered for it, so
// a local path, a file: address or an unknown scheme could start a program,
// and a Steam or mail address carries commands for the program it reaches.
// Only these leave the game:
//   - web addresses (http:, https:);
//   - Steam store pages: steam://advertise/N and steam://store/N, N an app id
//     in decimal (1 to 4294967295, no sign, no leading zero), nothing after
//     it. Every other Steam command (run, install, uninstall, open, ...) is
//     refused;
//   - mail addresses (mailto:) without a header that attaches a file: any
//     header whose name begins with "attach" (attach, attachment, ...), in
//     any letter case, also when written percent-encoded.
// Scheme names are compared without letter case.
#pragma once

#include <string>

bool IsOpenableAddress(const std::wstring& address);
