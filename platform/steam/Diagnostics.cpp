#include "Diagnostics.h"

#include <cstdio>
#include <string>

namespace quorel::steam {

void Diagnose(std::string_view line) {
  // One write per line, so lines of different threads do not interleave.
  std::string text = "Steam: ";
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quorel::steam
