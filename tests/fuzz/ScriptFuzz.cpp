// The whole program on the headless engine, driven by an arbitrary page-action script
// (the input, as the file of --headless-script). The actions "crash" and "throw", which
// fault on purpose for the crash hooks' tests, are taken out; everything else runs, with
// the local Steam backend in a temporary folder and a shell that opens nothing. Traps when:
// - what the program printed is not one line per action, in the script's order, each
//   starting with its action's verb ("error: unknown action VERB" for an unknown one),
//   then "script: end" when every action ran; closing the game window may end the run
//   early, but never with an action left unreported between two reported ones;
// - anything is written outside the cloud folder (besides the unlocked achievements).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "host/HostMain.h"
#include "runtime/Testing.h"

namespace {

using quorel::fuzz::Check;

// A script line as the engine reads it: leading blanks and a final carriage return go.
std::string Trimmed(std::string line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  line.erase(0, start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string VerbOf(const std::string& action) {
  return action.substr(0, action.find(' '));
}

bool Known(const std::string& verb) {
  for (const char* known : {"navigate", "assign", "popup", "frame", "close", "contextmenu", "get",
                            "query", "window", "page", "body", "functions"}) {
    if (verb == known) return true;
  }
  return false;
}

// The script's lines, without the deliberate faults; `actions` gets the lines that are
// actions (not blank, not comments).
std::string Script(const uint8_t* data, size_t size, std::vector<std::string>* actions) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string script;
  for (std::string line; std::getline(in, line);) {
    const std::string action = Trimmed(line);
    const std::string verb = VerbOf(action);
    if (verb == "crash" || verb == "throw") continue;
    script += line + "\n";
    if (!action.empty() && action[0] != '#') actions->push_back(action);
  }
  return script;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  Check(start == text.size(), "every output line ends with a line feed");
  return lines;
}

// Runs the program as main() would, standard output going to `out`.
void RunProgram(const std::string& scriptPath, const std::string& outPath) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(saved >= 0 && out >= 0 && ::dup2(out, 1) == 1, "standard output to a file");
  ::close(out);
  quorel::runtime::testing::SetProcessArguments({"thornvale", "--headless-script=" + scriptPath});
  HostMain(GetModuleHandleW(nullptr));
  quorel::runtime::testing::ClearProcessArguments();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorel::fuzz::FuzzFolder folder;
  folder.Reset();
  std::vector<std::string> actions;
  const std::string scriptPath = (folder.base() / "script.txt").string();
  const std::string outPath = (folder.base() / "out.txt").string();
  {
    std::ofstream file(scriptPath, std::ios::binary | std::ios::trunc);
    file << Script(data, size, &actions);
  }
  RunProgram(scriptPath, outPath);
  std::ifstream printed(outPath, std::ios::binary);
  const std::vector<std::string> lines =
      Lines(std::string(std::istreambuf_iterator<char>(printed), std::istreambuf_iterator<char>()));
  std::remove(scriptPath.c_str());
  std::remove(outPath.c_str());

  const bool ended = !lines.empty() && lines.back() == "script: end";
  const size_t reported = lines.size() - (ended ? 1 : 0);
  Check(reported <= actions.size(), "no more outcomes than actions");
  Check(!ended || reported == actions.size(), "every action reported before the end");
  for (size_t i = 0; i < reported; ++i) {
    const std::string verb = VerbOf(actions[i]);
    const std::string& line = lines[i];
    if (Known(verb)) {
      Check(line.rfind(verb, 0) == 0 && line.size() > verb.size() &&
                (line[verb.size()] == ' ' || line[verb.size()] == ':'),
            "each outcome starts with its action's verb");
    } else {
      Check(line == "error: unknown action " + verb, "an unknown action is reported as such");
    }
  }
  folder.CheckNothingOutsideTheCloud();
  return 0;
}
