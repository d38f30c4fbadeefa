#include "pagebridge/ScriptValues.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "pagebridge/PageEvents.h"
#include "runtime/Thread.h"

namespace quorel::runtime::pagebridge {
namespace {

// Values nest no deeper than the bridge's JSON does.
constexpr int kMaxDepth = json::kMaxDepth;
constexpr const char16_t* kFunctionKey = u"__quorelFunction";

// A function of the page, held by the runtime (the message router's
// onSuccess and onFailure). Calls wait in the document for a reply to carry
// them; the flush runs from the loop, after the task that made the call, so
// a call and the release of its function that follows travel together.
class PageCallback : public PageFunction {
 public:
  PageCallback(std::weak_ptr<Document> document, int64_t handle)
      : document_(std::move(document)), handle_(handle) {
    if (auto live = document_.lock()) ++live->liveFunctions;
  }
  // The release takes its place among the calls: the page learns that a
  // cancellable call ended from where its functions' release stands.
  ~PageCallback() override {
    if (auto live = document_.lock()) {
      --live->liveFunctions;
      std::string event = "{\"released\":";
      json::AppendInteger(event, handle_);
      event.push_back('}');
      live->events.push_back(std::move(event));
      ScheduleFlush(live);
    }
  }
  PageCallback(const PageCallback&) = delete;
  PageCallback& operator=(const PageCallback&) = delete;

  void Call(const CefV8ValueList& arguments) override {
    CEF_REQUIRE_UI_THREAD();
    auto live = document_.lock();
    if (!live || !live->context || !live->context->IsValid()) return;
    std::string event = "{\"handle\":";
    json::AppendInteger(event, handle_);
    event += ",\"args\":[";
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (i) event.push_back(',');
      AppendValue(event, arguments[i], 0);
    }
    event += "]}";
    live->events.push_back(std::move(event));
    ScheduleFlush(live);
  }

 private:
  std::weak_ptr<Document> document_;
  int64_t handle_;
};

}  // namespace

// Script values as JSON for the page. Functions of the runtime cannot cross
// over and become null.
void AppendValue(std::string& out, const CefRefPtr<CefV8Value>& value, int depth) {
  if (!value || depth > kMaxDepth) {
    out += "null";
    return;
  }
  switch (value->GetType()) {
    case CefV8Value::Type::Bool:
      out += value->GetBoolValue() ? "true" : "false";
      return;
    case CefV8Value::Type::Int:
      json::AppendInteger(out, value->GetIntValue());
      return;
    case CefV8Value::Type::Double:
      json::AppendNumber(out, value->GetDoubleValue());
      return;
    case CefV8Value::Type::String:
      json::AppendString(out, value->GetStringValue().ToString16());
      return;
    case CefV8Value::Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& key : value->GetKeys()) {
        if (!first) out.push_back(',');
        first = false;
        json::AppendString(out, key.ToString16());
        out.push_back(':');
        AppendValue(out, value->GetValue(key), depth + 1);
      }
      out.push_back('}');
      return;
    }
    default:
      out += "null";
  }
}

// The page's JSON values as script values; strings keep every UTF-16 unit.
CefRefPtr<CefV8Value> Decode(const json::Value& value, const std::shared_ptr<Document>& document,
                             int depth) {
  if (depth > kMaxDepth) return CefV8Value::CreateNull();
  switch (value.kind) {
    case json::Value::Kind::Null:
      return CefV8Value::CreateNull();
    case json::Value::Kind::Bool:
      return CefV8Value::CreateBool(value.boolean);
    case json::Value::Kind::Number: {
      const double number = value.number;
      if (std::nearbyint(number) == number && number >= std::numeric_limits<int>::min() &&
          number <= std::numeric_limits<int>::max()) {
        return CefV8Value::CreateInt(static_cast<int>(number));
      }
      return CefV8Value::CreateDouble(number);
    }
    case json::Value::Kind::String:
      return CefV8Value::CreateString(CefString(value.string));
    case json::Value::Kind::Array: {
      // An array becomes an object with index keys, as the runtime's script objects hold it.
      CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
      for (size_t i = 0; i < value.items.size(); ++i) {
        object->SetValue(std::to_string(i), Decode(value.items[i], document, depth + 1));
      }
      return object;
    }
    case json::Value::Kind::Object:
      break;
  }
  if (const json::Value* handle = value.Get(kFunctionKey)) {
    const int64_t number = handle->IsNumber() ? static_cast<int64_t>(handle->number) : 0;
    return CefV8Value::CreatePageFunction(std::make_shared<PageCallback>(document, number));
  }
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
  for (const auto& [key, member] : value.members) {
    object->SetValue(CefString(key), Decode(member, document, depth + 1));
  }
  return object;
}

}  // namespace quorel::runtime::pagebridge
