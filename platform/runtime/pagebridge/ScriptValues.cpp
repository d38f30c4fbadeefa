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
      std::string event = "r";
      json::AppendInteger(event, handle_);
      event.push_back(';');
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
    std::string event = "c";
    json::AppendInteger(event, handle_);
    event.push_back(';');
    json::AppendInteger(event, static_cast<int64_t>(arguments.size()));
    event.push_back(';');
    for (const CefRefPtr<CefV8Value>& argument : arguments) AppendEventValue(event, argument);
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

void AppendEventValue(std::string& out, const CefRefPtr<CefV8Value>& value) {
  if (!value) {
    out.push_back('z');
    return;
  }
  switch (value->GetType()) {
    case CefV8Value::Type::Bool:
      out += value->GetBoolValue() ? "b1" : "b0";
      return;
    case CefV8Value::Type::Int:
      out.push_back('i');
      json::AppendInteger(out, value->GetIntValue());
      out.push_back(';');
      return;
    case CefV8Value::Type::Double:
      if (!std::isfinite(value->GetDoubleValue())) break;
      out.push_back('d');
      json::AppendNumber(out, value->GetDoubleValue());
      out.push_back(';');
      return;
    case CefV8Value::Type::String:
      frame::AppendString(out, value->GetStringValue().ToString16());
      return;
    case CefV8Value::Type::Object: {
      std::string json;
      AppendValue(json, value, 0);
      frame::AppendJson(out, json);
      return;
    }
    default:
      break;
  }
  out.push_back('z');
}

namespace {

CefRefPtr<CefV8Value> DecodeField(frame::Field& field, const std::shared_ptr<Document>& document) {
  switch (field.kind) {
    case frame::Field::Kind::Null:
      return CefV8Value::CreateNull();
    case frame::Field::Kind::Bool:
      return CefV8Value::CreateBool(field.boolean);
    case frame::Field::Kind::Number: {
      json::Value number;
      number.kind = json::Value::Kind::Number;
      number.number = field.number;
      return Decode(number, document, 0);
    }
    case frame::Field::Kind::String:
      return CefV8Value::CreateString(CefString(std::move(field.string)));
    case frame::Field::Kind::Function:
      return CefV8Value::CreatePageFunction(std::make_shared<PageCallback>(document, field.handle));
  }
  return CefV8Value::CreateNull();
}

}  // namespace

CefRefPtr<CefV8Value> DecodeMembers(std::vector<frame::Member>& members,
                                    const std::vector<CefString>& names,
                                    const std::shared_ptr<Document>& document) {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
  for (frame::Member& member : members) {
    if (member.index >= names.size()) return nullptr;
    object->SetValue(names[member.index], DecodeField(member.value, document));
  }
  return object;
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
