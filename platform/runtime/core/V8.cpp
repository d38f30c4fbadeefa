/*
 * Implements the values and contexts through which native handlers and page functions meet. A
 * value carries a type tag, and its factories fill only the payload that belongs to that type.
 * Object members sit in a small sorted vector until it is full, then all move to a map, so
 * lookups, writes and key listing must agree on which store is in use. Function values run either
 * a page function or a native handler, and a context holds the global object that its invalidation
 * replaces.
 */
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

#include "runtime/Browser.h"
#include "runtime/V8.h"

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  // Undefined holds nothing that can change, so every caller gets the same one (held for the
  // life of the process).
  static CefV8Value* const undefined = [] {
    auto* value = new CefV8Value(Type::Undefined);
    // This reference is never released, so the count cannot reach zero when callers drop theirs.
    value->AddRef();
    return value;
  }();
  return undefined;
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return new CefV8Value(Type::Null);
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::Bool);
  v->boolValue_ = value;
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::Int);
  v->intValue_ = value;
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::Double);
  v->doubleValue_ = value;
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::String);
  v->stringValue_ = value;
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(CefString&& value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::String);
  v->stringValue_ = std::move(value);
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject() {
  return new CefV8Value(Type::Object);
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::Function);
  v->stringValue_ = name;
  v->handler_ = handler;
  return v;
}

// Has neither name nor handler: ExecuteFunction tests pageFunction_ before it looks at handler_.
CefRefPtr<CefV8Value> CefV8Value::CreatePageFunction(
    std::shared_ptr<quorel::runtime::PageFunction> function) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Type::Function);
  v->pageFunction_ = std::move(function);
  return v;
}

// A non-empty many_ holds every member, so few_ is searched only while many_ is empty. The pointer
// leads into the store, and adding a member can move few_'s elements, so use it before the next
// SetValue.
const CefRefPtr<CefV8Value>* CefV8Value::FindMember(const CefString& key) const {
  if (!many_.empty()) {
    const auto it = many_.find(key);
    return it == many_.end() ? nullptr : &it->second;
  }
  for (const Member& member : few_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

bool CefV8Value::HasValue(const CefString& key) const {
  return FindMember(key) != nullptr;
}

// A missing key reads as undefined, not as a null reference; HasValue tells it from a member that
// was set to undefined.
CefRefPtr<CefV8Value> CefV8Value::GetValue(const CefString& key) const {
  const CefRefPtr<CefV8Value>* value = FindMember(key);
  return value ? *value : CreateUndefined();
}

bool CefV8Value::SetValue(const CefString& key, CefRefPtr<CefV8Value> value) {
  return SetValue(CefString(key), std::move(value));
}

// Refuses a null value, so a stored member can be dereferenced. Setting an existing key replaces
// its value.
bool CefV8Value::SetValue(CefString&& key, CefRefPtr<CefV8Value> value) {
  if (!IsObject() || !value) return false;
  if (!many_.empty()) {
    many_.insert_or_assign(std::move(key), std::move(value));
    return true;
  }
  // Room for the members of a common object at once.
  if (few_.empty()) few_.reserve(kFewMembers / 2);
  // One search gives both the duplicate check and the insertion point that keeps few_ sorted: with
  // keys a and c, a new b goes in before c. It must follow the reserve above, which would
  // invalidate the iterator.
  const auto at =
      std::lower_bound(few_.begin(), few_.end(), key,
                       [](const Member& member, const CefString& k) { return member.first < k; });
  if (at != few_.end() && at->first == key) {
    at->second = std::move(value);
    return true;
  }
  if (few_.size() < kFewMembers) {
    few_.emplace(at, std::move(key), std::move(value));
    return true;
  }
  // The vector is full and the key is new, so every member moves over and the new one joins them;
  // from then on SetValue writes to many_ alone.
  for (Member& member : few_) many_.emplace(std::move(member.first), std::move(member.second));
  // Swapping with an empty vector also gives its storage back, which clear() would not.
  std::vector<Member>().swap(few_);
  many_.emplace(std::move(key), std::move(value));
  return true;
}

std::vector<CefString> CefV8Value::GetKeys() const {
  std::vector<CefString> keys;
  keys.reserve(few_.size() + many_.size());
  for (const auto& [key, value] : few_) keys.push_back(key);
  for (const auto& [key, value] : many_) keys.push_back(key);
  return keys;
}

// A null result means that nothing callable was there, the handler returned false, or it raised an
// exception; only the last leaves text in exception_.
CefRefPtr<CefV8Value> CefV8Value::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) {
  if (type_ != Type::Function) return nullptr;
  exception_.clear();
  if (pageFunction_) {
    // The page function's result is not passed back, so the caller gets undefined.
    pageFunction_->Call(arguments);
    return CreateUndefined();
  }
  if (!handler_) return nullptr;
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  if (!handler_->Execute(stringValue_, object, arguments, retval, exception)) return nullptr;
  if (!exception.empty()) {
    exception_ = exception;
    return nullptr;
  }
  // A handler that succeeds without setting a result yields undefined, which keeps null for
  // failure.
  return retval ? retval : CreateUndefined();
}

namespace {
// Atomic, so contexts made on different threads still get different identifiers.
std::atomic<int64_t> nextContextId{1};
}  // namespace

CefV8Context::CefV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : browser_(std::move(browser)),
      frame_(std::move(frame)),
      global_(CefV8Value::CreateObject()),
      identifier_(nextContextId++) {}

CefRefPtr<CefV8Context> CefV8Context::Create(CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame) {
  return new CefV8Context(std::move(browser), std::move(frame));
}

CefRefPtr<CefBrowser> CefV8Context::GetBrowser() const {
  return browser_;
}
CefRefPtr<CefFrame> CefV8Context::GetFrame() const {
  return frame_;
}

// Swaps in an empty global, dropping this context's hold on the old members; whoever still
// references the old object keeps it. Browser and frame stay readable.
void CefV8Context::Invalidate() {
  valid_ = false;
  global_ = CefV8Value::CreateObject();
}
