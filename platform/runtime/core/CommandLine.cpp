/*
 * Splits a process's words into program, switches and plain arguments, and keeps one parsed
 * command line for the whole process. That one is built at the first request, from the words a
 * test has set or else from the process's own. One mutex guards both the test's words and the
 * cached result, and changing the words drops the cache so that the next request parses again.
 */
#include <mutex>
#include <optional>

#include "core/ProcessArguments.h"
#include "runtime/CommandLine.h"
#include "runtime/Testing.h"

namespace {

std::mutex& GlobalMutex() {
  static std::mutex mutex;
  return mutex;
}

// No value means the process's own words are read; an empty vector is still an override and gives
// an empty command line.
std::optional<std::vector<std::string>>& ArgumentsOverride() {
  static std::optional<std::vector<std::string>> words;
  return words;
}

CefRefPtr<CefCommandLine>& GlobalCommandLine() {
  static CefRefPtr<CefCommandLine> commandLine;
  return commandLine;
}

// A lone "-" is a plain argument, not a switch.
bool IsSwitch(const std::string& word) {
  return word.size() > 1 && word[0] == '-';
}

}  // namespace

namespace quorel::runtime::testing {
void SetProcessArguments(std::vector<std::string> argv) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  ArgumentsOverride() = std::move(argv);
  // Callers that already hold the old command line keep it unchanged.
  GlobalCommandLine() = nullptr;
}
void ClearProcessArguments() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  ArgumentsOverride().reset();
  GlobalCommandLine() = nullptr;
}
}  // namespace quorel::runtime::testing

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return new CefCommandLine();
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  CefRefPtr<CefCommandLine>& global = GlobalCommandLine();
  if (!global) {
    global = CreateCommandLine();
    global->InitFromVector(ArgumentsOverride() ? *ArgumentsOverride()
                                               : quorel::runtime::ReadProcessArguments());
  }
  return global;
}

void CefCommandLine::InitFromVector(const std::vector<std::string>& argv) {
  program_.clear();
  switches_.clear();
  arguments_.clear();
  if (argv.empty()) return;
  program_ = argv[0];
  bool switchesDone = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (switchesDone || !IsSwitch(word)) {
      arguments_.emplace_back(word);
      continue;
    }
    if (word == "--") {
      switchesDone = true;
      continue;
    }
    // One or two dashes mean the same. The first '=' splits, so "--a=b=c" gives a the value "b=c".
    // Without '=', the next word becomes the value unless it looks like a switch: "--a b" gives
    // "b", while "--a -5" leaves a empty.
    const std::string body = word.substr(word[1] == '-' ? 2 : 1);
    const size_t equals = body.find('=');
    if (equals != std::string::npos) {
      switches_[body.substr(0, equals)] = body.substr(equals + 1);
    } else if (i + 1 < argv.size() && !IsSwitch(argv[i + 1])) {
      switches_[body] = argv[++i];
    } else {
      switches_[body] = CefString();
    }
  }
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
  return switches_.count(name.ToString()) != 0;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  const auto it = switches_.find(name.ToString());
  // An absent switch and one without a value both give an empty string; HasSwitch tells them
  // apart.
  return it == switches_.end() ? CefString() : it->second;
}
