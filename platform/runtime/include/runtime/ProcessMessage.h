// Messages between the browser side and the render side.
//
// A message sent with CefBrowser::SendProcessMessage is copied at the send and
// delivered later, from the UI thread's message loop, never by a direct call:
// the two sides behave as if they ran in separate processes.
#pragma once

#include "runtime/Base.h"
#include "runtime/String.h"
#include "runtime/Values.h"

class CefProcessMessage : public virtual CefBase {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() const { return true; }
  const CefString& GetName() const { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() const { return arguments_; }
  CefRefPtr<CefProcessMessage> Copy() const;

 private:
  explicit CefProcessMessage(const CefString& name);
  CefString name_;
  CefRefPtr<CefListValue> arguments_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
