// A page-action script for the headless engine: one action a line, each
// outcome printed on standard output, one line each. The grammar is in the
// README ("Running headless").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/RuntimeCore.h"

namespace quorel::runtime::headless {

// An action that waits for the page to settle: what its start left for its report.
struct WaitingAction {
  using Report = void (*)(const WaitingAction& action, const std::string& head);
  std::string verb;
  std::string argument;
  int browser = 0;
  int query = -1;
  int download = 0;
  int64_t frame = 0;
  std::shared_ptr<ResourceReply> getReply;
  Report report = nullptr;
};

class HeadlessScript {
 public:
  // Null when the file cannot be read.
  static std::unique_ptr<HeadlessScript> Load(const std::string& path);
  explicit HeadlessScript(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // UI thread. Start runs once the runtime's context is ready; Step runs each
  // time the engine is idle while HasMore.
  void Start() { started_ = true; }
  bool HasMore() const { return started_ && !finished_; }
  void Step();
  // The loop ends: the action waiting for its outcome reports what it came to.
  void Flush();

 private:
  // Prints what the previous action came to, now that the page has settled.
  void Report();
  void Begin(const std::string& line);
  void Finish();

  std::vector<std::string> lines_;
  size_t next_ = 0;
  bool started_ = false;
  bool finished_ = false;
  // The action waiting for its outcome (no verb: none).
  WaitingAction waiting_;
  int ending_ = 0;
};

}  // namespace quorel::runtime::headless
