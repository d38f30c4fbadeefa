#include "webkitgtk/PageBridge.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "runtime/Thread.h"
#include "webkitgtk/BridgeJson.h"
#include "webkitgtk/WebKitGtkView.h"

namespace quorel::runtime::webkitgtk::bridge {
namespace {

// Values nest no deeper than the bridge's JSON does.
constexpr int kMaxDepth = json::kMaxDepth;
constexpr int kMaxArguments = 1024;
constexpr const char16_t* kFunctionKey = u"__quorelFunction";
constexpr const char* kTooLarge = "The request is too large for the runtime (over 128 MiB)";
static_assert(kMaxRequestBytes == std::size_t{128} * 1024 * 1024, "kTooLarge names the size");

enum class Body { kRead, kOverCap, kUnreadable };

// The request's body, up to kMaxRequestBytes: a page cannot make the UI
// process copy more than that for one request.
Body ReadBody(WebKitURISchemeRequest* request, std::string& body) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return Body::kRead;
  Body result = Body::kRead;
  char buffer[64 * 1024];
  for (;;) {
    const gssize read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (read < 0) {
      result = Body::kUnreadable;
      break;
    }
    if (read == 0) break;
    if (body.size() + static_cast<gsize>(read) > kMaxRequestBytes) {
      result = Body::kOverCap;
      break;
    }
    body.append(buffer, static_cast<size_t>(read));
  }
  g_object_unref(stream);
  if (result != Body::kRead) std::string().swap(body);
  return result;
}

std::string Quoted(const std::string& utf8) {
  std::string out;
  json::AppendString(out, Utf8ToUtf16(utf8));
  return out;
}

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

// A function of the page, held by the runtime (the message router's
// onSuccess and onFailure). Calls wait in the document for its next poll.
class PageCallback : public PageFunction {
 public:
  PageCallback(std::weak_ptr<Document> document, int64_t handle)
      : document_(std::move(document)), handle_(handle) {
    if (auto live = document_.lock()) ++live->liveFunctions;
  }
  ~PageCallback() override {
    if (auto live = document_.lock()) {
      --live->liveFunctions;
      live->releasedHandles.push_back(handle_);
      WakePoll(*live, false);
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
    WakePoll(*live, false);
  }

 private:
  std::weak_ptr<Document> document_;
  int64_t handle_;
};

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

void FinishJson(WebKitURISchemeRequest* request, const std::string& json) {
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(json.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  // Documents of every origin (the game's, an error page under a web address)
  // call the bridge.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void FinishError(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string Created(WebKitGtkView& view, const json::Value& body) {
  const std::string token = body.StringOf(u"token");
  if (token.empty()) return "{\"functions\":[]}";
  const std::string path = body.StringOf(u"path");
  std::shared_ptr<Document> document = view.AddDocument(token, path, body.StringOf(u"name"));
  if (!document && view.Alive()) {
    // No frame is made for it: the document gets no native functions.
    return "{\"error\":" +
           Quoted(
               "The runtime refused this document: its frame path is malformed or nested "
               "deeper than the runtime serves") +
           ",\"functions\":[]}";
  }
  std::string reply = "{\"functions\":[";
  if (document && document->context) {
    bool first = true;
    CefRefPtr<CefV8Value> global = document->context->GetGlobal();
    for (const auto& key : global->GetKeys()) {
      if (!global->GetValue(key)->IsFunction()) continue;
      if (!first) reply.push_back(',');
      first = false;
      json::AppendString(reply, key.ToString16());
    }
  }
  return reply + "]}";
}

std::string Exception(const std::string& text) {
  return "{\"exception\":" + Quoted(text) + "}";
}

std::string Call(WebKitGtkView& view, const json::Value& body) {
  std::shared_ptr<Document> document = view.FindDocument(body.StringOf(u"token"));
  if (!document || !document->context || !document->context->IsValid()) {
    return Exception("The page's script context is gone");
  }
  const json::Value* fn = body.Get(u"fn");
  const CefString name = fn && fn->IsString() ? CefString(fn->string) : CefString();
  CefRefPtr<CefV8Value> function = document->context->GetGlobal()->GetValue(name);
  if (!function || !function->IsFunction()) {
    return Exception(name.ToString() + " is not a function");
  }

  CefV8ValueList arguments;
  if (const json::Value* args = body.Get(u"args"); args && args->IsArray()) {
    for (size_t i = 0; i < args->items.size() && i < kMaxArguments; ++i) {
      arguments.push_back(Decode(args->items[i], document, 0));
    }
  }
  CefRefPtr<CefV8Value> result = function->ExecuteFunction(nullptr, arguments);
  if (!result) {
    const std::string exception = function->GetLastException().ToString();
    return Exception(exception.empty() ? name.ToString() + " failed" : exception);
  }
  std::string reply = "{";
  if (!result->IsUndefined()) {
    reply += "\"value\":";
    AppendValue(reply, result, 0);
    reply.push_back(',');
  }
  reply += document->liveFunctions > 0 ? "\"poll\":true}" : "\"poll\":false}";
  return reply;
}

}  // namespace

void WakePoll(Document& document, bool force) {
  if (!document.pendingPoll) return;
  const bool more = document.liveFunctions > 0 && document.context && document.context->IsValid();
  if (!force && document.events.empty() && more) return;
  std::string reply = "{\"events\":[";
  for (size_t i = 0; i < document.events.size(); ++i) {
    if (i) reply.push_back(',');
    reply += document.events[i];
  }
  reply += "],\"released\":[";
  for (size_t i = 0; i < document.releasedHandles.size(); ++i) {
    if (i) reply.push_back(',');
    json::AppendInteger(reply, document.releasedHandles[i]);
  }
  reply += more ? "],\"more\":true}" : "],\"more\":false}";
  document.events.clear();
  document.releasedHandles.clear();
  WebKitURISchemeRequest* request = std::exchange(document.pendingPoll, nullptr);
  FinishJson(request, reply);
  g_object_unref(request);
}

void HandleRequest(WebKitGtkView& view, WebKitURISchemeRequest* request) {
  CEF_REQUIRE_UI_THREAD();
  const std::string op = webkit_uri_scheme_request_get_path(request);
  std::string text;
  const Body read = ReadBody(request, text);
  if (read == Body::kOverCap && op == "/call") {
    // Answered, not failed: the page script gives the call its one answer.
    FinishJson(request, "{\"refused\":" + Quoted(kTooLarge) + "}");
    return;
  }
  std::optional<json::Value> body;
  if (read == Body::kRead) body = json::Parse(text);
  std::string().swap(text);
  if (!body || !body->IsObject()) {
    FinishError(request,
                read == Body::kOverCap ? kTooLarge : "The bridge request is no JSON object");
    return;
  }
  if (op == "/created") {
    FinishJson(request, Created(view, *body));
  } else if (op == "/call") {
    FinishJson(request, Call(view, *body));
  } else if (op == "/console") {
    EngineConsoleMessage(view.Browser(), body->StringOf(u"message"), body->StringOf(u"source"),
                         body->IntOf(u"line"));
    FinishJson(request, "{}");
  } else if (op == "/gone") {
    view.ReleaseDocument(body->StringOf(u"token"));
    FinishJson(request, "{}");
  } else if (op == "/poll") {
    std::shared_ptr<Document> document = view.FindDocument(body->StringOf(u"token"));
    if (!document) {
      FinishJson(request, "{\"gone\":true}");
      return;
    }
    WakePoll(*document, true);
    document->pendingPoll = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    WakePoll(*document, false);
  } else {
    FinishError(request, "Unknown bridge request");
  }
}

}  // namespace quorel::runtime::webkitgtk::bridge
