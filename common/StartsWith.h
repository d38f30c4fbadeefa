// The prefix test shared by the navigation guard and the query dispatcher.
#pragma once

#include <string_view>

// True when `text` begins with every byte of `prefix`, compared byte by byte
// and case-sensitively. Any thread.
bool StartsWith(std::string_view text, std::string_view prefix);
