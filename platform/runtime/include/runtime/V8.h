// Script contexts and script values.
//
// Every frame's page has one script context, made when its document is
// created and released when it goes. The render side installs native
// functions into its global object; the engine calls them when the page does.
// Functions that the page passes in (callbacks) can be called back with
// ExecuteFunction; a call on a released context does nothing.
//
// Threads: UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/Base.h"
#include "runtime/String.h"

class CefBrowser;
class CefFrame;
class CefV8Value;
class CefV8Context;
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

// Engines: what a native function promises about its calls, so an engine
// whose page runs apart from the runtime may answer a call at once and run it
// later. Every call whose one argument is an object with these members
// (required ones present, each of its type; optional ones absent, null or of
// their type) is accepted and answers an int: `next` for the first such
// call, then one more each time, 1 after INT_MAX. Other calls promise nothing.
//
// A cancel function keeps the other kind of contract: `cancels` names the
// function whose calls it ends (members and next are unused). Its call with
// one number, an id that function answered, ends that call: the runtime calls
// none of the functions the call passed in afterwards and lets go of them.
// It answers true when the call was still going in the runtime, false when
// it had ended there (its last function call made, its functions let go) or
// never was. The runtime lets go of a call's functions right after the
// function call that ended it, in the same task; an engine whose page runs
// apart counts the call ended in the page from just before that function
// call runs there, and answers a cancel made earlier itself: true, dropping
// the function calls still on their way (see pagebridge/PageBridge.h).
struct CefV8CallContract {
  enum class Kind { kBool, kString, kNumber, kFunction };
  struct Member {
    CefString name;
    Kind kind = Kind::kString;
    bool required = false;
  };
  std::vector<Member> members;
  int next = 1;
  // Set for a cancel function's contract: the function whose calls it ends.
  CefString cancels;
};

class CefV8Handler : public virtual CefBase {
 public:
  // Answer true when the call was handled; set retval, or exception to throw.
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
  // Engines: true when the function of that name keeps a contract (above),
  // filled in as it stands now.
  virtual bool GetCallContract(const CefString& /*name*/, CefV8CallContract& /*contract*/) {
    return false;
  }
};

namespace quorel::runtime {
// A function that lives on the page's side (engine-specific).
class PageFunction {
 public:
  virtual ~PageFunction() = default;
  virtual void Call(const CefV8ValueList& arguments) = 0;
};
}  // namespace quorel::runtime

class CefV8Value : public virtual CefBase {
 public:
  enum class Type { Undefined, Null, Bool, Int, Double, String, Object, Function };

  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  // Takes the text over instead of copying it (a reply's large value).
  static CefRefPtr<CefV8Value> CreateString(CefString&& value);
  static CefRefPtr<CefV8Value> CreateObject();
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name,
                                              CefRefPtr<CefV8Handler> handler);
  // Engines: a callable value backed by the page.
  static CefRefPtr<CefV8Value> CreatePageFunction(
      std::shared_ptr<quorel::runtime::PageFunction> function);

  bool IsUndefined() const { return type_ == Type::Undefined; }
  bool IsNull() const { return type_ == Type::Null; }
  bool IsBool() const { return type_ == Type::Bool; }
  bool IsInt() const { return type_ == Type::Int; }
  bool IsDouble() const { return type_ == Type::Double || type_ == Type::Int; }
  bool IsString() const { return type_ == Type::String; }
  bool IsObject() const { return type_ == Type::Object || type_ == Type::Function; }
  bool IsFunction() const { return type_ == Type::Function; }
  Type GetType() const { return type_; }

  bool GetBoolValue() const { return boolValue_; }
  int GetIntValue() const {
    return type_ == Type::Int ? intValue_ : static_cast<int>(doubleValue_);
  }
  double GetDoubleValue() const { return type_ == Type::Int ? intValue_ : doubleValue_; }
  const CefString& GetStringValue() const { return stringValue_; }

  bool HasValue(const CefString& key) const;
  // Undefined when absent.
  CefRefPtr<CefV8Value> GetValue(const CefString& key) const;
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value);
  // The same, taking the key's text.
  bool SetValue(CefString&& key, CefRefPtr<CefV8Value> value);
  std::vector<CefString> GetKeys() const;

  CefString GetFunctionName() const { return stringValue_; }
  CefRefPtr<CefV8Handler> GetFunctionHandler() const { return handler_; }
  // Calls the function; native functions answer their return value, page
  // functions are called later by the engine and answer undefined. Null when
  // this is no function or a native handler threw (see exception).
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments);
  CefString GetLastException() const { return exception_; }

 private:
  explicit CefV8Value(Type type) : type_(type) {}
  Type type_;
  bool boolValue_ = false;
  int intValue_ = 0;
  double doubleValue_ = 0;
  CefString stringValue_;
  // Null when absent.
  const CefRefPtr<CefV8Value>* FindMember(const CefString& key) const;
  // An object's members, sorted by key: the few of a common object in one
  // block, without a node each; past kFewMembers (a decoded array, the global
  // object) all of them in a map, whose lookups and insertions stay
  // logarithmic.
  static constexpr std::size_t kFewMembers = 8;
  using Member = std::pair<CefString, CefRefPtr<CefV8Value>>;
  std::vector<Member> few_;
  std::map<CefString, CefRefPtr<CefV8Value>> many_;
  CefRefPtr<CefV8Handler> handler_;
  std::shared_ptr<quorel::runtime::PageFunction> pageFunction_;
  CefString exception_;

  QUOREL_IMPLEMENT_REFCOUNTING(CefV8Value);
};

class CefV8Context : public virtual CefBase {
 public:
  // Engines make one per frame document.
  static CefRefPtr<CefV8Context> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

  CefRefPtr<CefBrowser> GetBrowser() const;
  CefRefPtr<CefFrame> GetFrame() const;
  CefRefPtr<CefV8Value> GetGlobal() const { return global_; }
  bool IsValid() const { return valid_; }
  bool IsSame(CefRefPtr<CefV8Context> that) const { return that.get() == this; }
  int64_t GetIdentifier() const { return identifier_; }
  // Engines: the document is gone; its functions no longer reach the page and
  // the global object lets go of what was installed on it.
  void Invalidate();

 private:
  CefV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  CefRefPtr<CefV8Value> global_;
  int64_t identifier_;
  bool valid_ = true;

  QUOREL_IMPLEMENT_REFCOUNTING(CefV8Context);
};
