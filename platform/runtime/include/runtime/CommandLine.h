// The process's command line. UI thread (or the main thread before the
// runtime starts).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/Base.h"
#include "runtime/String.h"

class CefCommandLine : public virtual CefBase {
 public:
  using SwitchMap = std::map<std::string, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line this process was started with (read once, at first use).
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  // Switches are "--name=value", "--name value" (when the next word is no
  // switch) or "--name"; "-name" is accepted too. "--" ends the switches.
  void InitFromVector(const std::vector<std::string>& argv);

  CefString GetProgram() const { return program_; }
  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const;
  // Empty when absent.
  CefString GetSwitchValue(const CefString& name) const;
  std::vector<CefString> GetArguments() const { return arguments_; }
  void GetSwitches(SwitchMap& switches) const { switches = switches_; }

 private:
  CefString program_;
  SwitchMap switches_;
  std::vector<CefString> arguments_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefCommandLine);
};
