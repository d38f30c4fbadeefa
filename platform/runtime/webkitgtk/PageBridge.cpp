#include "webkitgtk/PageBridge.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "runtime/Thread.h"
#include "webkitgtk/BridgeJson.h"
#include "webkitgtk/WebKitGtkView.h"

namespace quorel::runtime::webkitgtk::bridge {
namespace {

constexpr const char* kKeyPlace = "@QUOREL_BRIDGE_KEY@";
constexpr const char* kNotOurs = "The bridge request did not come from the runtime's page script";

std::string& KeyOfRun() {
  static std::string key;
  return key;
}

// 128 bits from the system's random source, as hex.
std::string NewKey() {
  unsigned char bytes[16] = {};
  bool read = false;
  if (FILE* random = std::fopen("/dev/urandom", "rb")) {
    read = std::fread(bytes, 1, sizeof bytes, random) == sizeof bytes;
    std::fclose(random);
  }
  if (!read) {
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(g_random_int());
  }
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 15]);
  }
  return key;
}

// Whether a request or message carries this run's key (its last "key" member).
bool IsOurs(const json::Value& body) {
  const json::Value* key = body.Get(u"key");
  return key && key->IsString() && !KeyOfRun().empty() && Utf16ToUtf8(key->string) == KeyOfRun();
}

// Values nest no deeper than the bridge's JSON does.
constexpr int kMaxDepth = json::kMaxDepth;
constexpr int kMaxArguments = 1024;
constexpr const char16_t* kFunctionKey = u"__quorelFunction";
// The longest message the page sends as a script message: its UTF-8 form,
// at most three bytes a unit, stays within the request cap. Longer calls go
// the synchronous way, which reads them up to the cap.
constexpr std::size_t kMaxMessageUnits = kMaxRequestBytes / 3;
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

void ScheduleFlush(const std::shared_ptr<Document>& document);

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

const char* KindName(CefV8CallContract::Kind kind) {
  switch (kind) {
    case CefV8CallContract::Kind::kBool:
      return "\"boolean\"";
    case CefV8CallContract::Kind::kString:
      return "\"string\"";
    case CefV8CallContract::Kind::kNumber:
      return "\"number\"";
    case CefV8CallContract::Kind::kFunction:
      return "\"function\"";
  }
  return "\"none\"";
}

// ,"contract":{"next":N,"members":[[name,kind,required],...]}, or for a
// cancel function ,"contract":{"cancels":name}
void AppendContract(std::string& out, const CefV8CallContract& contract) {
  if (!contract.cancels.empty()) {
    out += ",\"contract\":{\"cancels\":";
    json::AppendString(out, contract.cancels.ToString16());
    out.push_back('}');
    return;
  }
  out += ",\"contract\":{\"next\":";
  json::AppendInteger(out, contract.next);
  out += ",\"members\":[";
  for (size_t i = 0; i < contract.members.size(); ++i) {
    const CefV8CallContract::Member& member = contract.members[i];
    if (i) out.push_back(',');
    out.push_back('[');
    json::AppendString(out, member.name.ToString16());
    out.push_back(',');
    out += KindName(member.kind);
    out += member.required ? ",true]" : ",false]";
  }
  out += "]}";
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
  std::string reply = "{\"maxMessageUnits\":";
  json::AppendInteger(reply, static_cast<int64_t>(kMaxMessageUnits));
  reply += ",\"functions\":[";
  if (document && document->context) {
    bool first = true;
    CefRefPtr<CefV8Value> global = document->context->GetGlobal();
    for (const auto& key : global->GetKeys()) {
      CefRefPtr<CefV8Value> function = global->GetValue(key);
      if (!function->IsFunction()) continue;
      if (!first) reply.push_back(',');
      first = false;
      reply += "{\"name\":";
      json::AppendString(reply, key.ToString16());
      CefV8CallContract contract;
      CefRefPtr<CefV8Handler> handler = function->GetFunctionHandler();
      if (handler && handler->GetCallContract(key, contract)) AppendContract(reply, contract);
      reply.push_back('}');
    }
  }
  return reply + "]}";
}

std::string Exception(const std::string& text) {
  return "{\"exception\":" + Quoted(text) + "}";
}

// Runs a call of a native function of the document's global object; null
// with `exception` set when it threw or could not be made.
CefRefPtr<CefV8Value> RunCall(const std::shared_ptr<Document>& document, const json::Value& body,
                              std::string& name, std::string& exception) {
  const json::Value* fn = body.Get(u"fn");
  const CefString functionName = fn && fn->IsString() ? CefString(fn->string) : CefString();
  name = functionName.ToString();
  if (!document || !document->context || !document->context->IsValid()) {
    exception = "The page's script context is gone";
    return nullptr;
  }
  CefRefPtr<CefV8Value> function = document->context->GetGlobal()->GetValue(functionName);
  if (!function || !function->IsFunction()) {
    exception = name + " is not a function";
    return nullptr;
  }
  CefV8ValueList arguments;
  if (const json::Value* args = body.Get(u"args"); args && args->IsArray()) {
    for (size_t i = 0; i < args->items.size() && i < kMaxArguments; ++i) {
      arguments.push_back(Decode(args->items[i], document, 0));
    }
  }
  CefRefPtr<CefV8Value> result = function->ExecuteFunction(nullptr, arguments);
  if (!result) {
    exception = function->GetLastException().ToString();
    if (exception.empty()) exception = name + " failed";
  }
  return result;
}

std::string Call(WebKitGtkView& view, const json::Value& body) {
  std::shared_ptr<Document> document = view.FindDocument(body.StringOf(u"token"));
  std::string name;
  std::string exception;
  CefRefPtr<CefV8Value> result = RunCall(document, body, name, exception);
  if (!result) return Exception(exception);
  std::string reply = "{";
  if (!result->IsUndefined()) {
    reply += "\"value\":";
    AppendValue(reply, result, 0);
    reply.push_back(',');
  }
  reply += document->liveFunctions > 0 ? "\"poll\":true}" : "\"poll\":false}";
  return reply;
}

void Answer(const PendingReply& pending, const std::string& json) {
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  JSCValue* value = jsc_value_new_string_from_bytes(pending.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// Gives the oldest owed reply the events waiting; when the
// runtime holds no page function any more, the other owed replies go too,
// empty, so the page keeps nothing out for nothing.
void Flush(Document& document) {
  if (document.replies.empty()) return;
  const bool more = document.liveFunctions > 0 && document.context && document.context->IsValid();
  if (!document.events.empty()) {
    std::string reply = "{\"events\":[";
    for (size_t i = 0; i < document.events.size(); ++i) {
      if (i) reply.push_back(',');
      reply += document.events[i];
    }
    reply += more ? "],\"more\":true}" : "],\"more\":false}";
    document.events.clear();
    const PendingReply oldest = document.replies.front();
    document.replies.pop_front();
    Answer(oldest, reply);
  }
  if (!more) {
    while (!document.replies.empty()) {
      const PendingReply pending = document.replies.front();
      document.replies.pop_front();
      Answer(pending, "{\"more\":false}");
    }
  }
}

// The documents whose events wait for a flush, and the idle source that
// will flush them unless a batch of the engine's tasks does first.
struct Flushes {
  std::vector<std::weak_ptr<Document>> documents;
  guint source = 0;
  int batchDepth = 0;
};
Flushes& PendingFlushes() {
  static Flushes flushes;
  return flushes;
}

void FlushAll() {
  Flushes& flushes = PendingFlushes();
  if (flushes.source) g_source_remove(std::exchange(flushes.source, 0));
  const std::vector<std::weak_ptr<Document>> documents = std::move(flushes.documents);
  flushes.documents.clear();
  for (const auto& weak : documents) {
    if (std::shared_ptr<Document> document = weak.lock()) {
      document->flushScheduled = false;
      Flush(*document);
    }
  }
}

gboolean RunFlushes(gpointer /*data*/) {
  PendingFlushes().source = 0;
  FlushAll();
  return G_SOURCE_REMOVE;
}

void ScheduleFlush(const std::shared_ptr<Document>& document) {
  if (document->flushScheduled) return;
  document->flushScheduled = true;
  Flushes& flushes = PendingFlushes();
  flushes.documents.push_back(document);
  // Inside a batch of tasks the batch's end flushes; otherwise the loop does.
  if (flushes.batchDepth == 0 && flushes.source == 0) {
    flushes.source = g_idle_add_full(G_PRIORITY_DEFAULT, RunFlushes, nullptr, nullptr);
  }
}

// The synchronous calls that waited for the messages sent before them.
void RunParked(WebKitGtkView& view, Document& document) {
  while (!document.parked.empty() && document.parked.front().after <= document.messagesSeen) {
    ParkedCall call = std::move(document.parked.front());
    document.parked.erase(document.parked.begin());
    const std::optional<json::Value> body = json::Parse(call.body);
    FinishJson(call.request, body ? Call(view, *body) : Exception("The bridge request is no JSON"));
    g_object_unref(call.request);
  }
}

// The document of a token, in whichever view it lives.
std::pair<WebKitGtkView*, std::shared_ptr<Document>> FindAnywhere(const std::string& token) {
  for (const CefRefPtr<BrowserImpl>& browser : OpenBrowsers()) {
    auto* view = static_cast<WebKitGtkView*>(browser->View());
    if (!view || !view->Alive()) continue;
    if (std::shared_ptr<Document> document = view->FindDocument(token)) return {view, document};
  }
  return {nullptr, nullptr};
}

}  // namespace

std::string BridgeScriptWithNewKey() {
  CEF_REQUIRE_UI_THREAD();
  KeyOfRun() = NewKey();
  std::string script = BridgeScript();
  const size_t place = script.find(kKeyPlace);
  if (place != std::string::npos) script.replace(place, std::strlen(kKeyPlace), KeyOfRun());
  return script;
}

const std::string& Key() {
  return KeyOfRun();
}

TaskBatch::TaskBatch() {
  ++PendingFlushes().batchDepth;
}

TaskBatch::~TaskBatch() {
  Flushes& flushes = PendingFlushes();
  if (--flushes.batchDepth == 0 && !flushes.documents.empty()) FlushAll();
}

void DocumentGone(Document& document) {
  document.context = nullptr;
  while (!document.replies.empty()) {
    const PendingReply pending = document.replies.front();
    document.replies.pop_front();
    Answer(pending, "{\"gone\":true}");
  }
  for (ParkedCall& call : document.parked) {
    FinishJson(call.request, Exception("The page's script context is gone"));
    g_object_unref(call.request);
  }
  document.parked.clear();
}

void HandleMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
  CEF_REQUIRE_UI_THREAD();
  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  std::optional<json::Value> body;
  if (jsc_value_is_string(value)) {
    // The page sends JSON.stringify's text, which escapes U+0000 and every
    // unpaired surrogate; a text with either raw is no message of its script.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size <= kMaxRequestBytes) body = json::Parse(std::string_view(data, size));
    g_bytes_unref(bytes);
  }
  if (!body || !body->IsObject()) {
    Answer(pending, Exception("The bridge message is no JSON object"));
    return;
  }
  if (!IsOurs(*body)) {
    Answer(pending, Exception(kNotOurs));
    return;
  }
  const auto [view, document] = FindAnywhere(body->StringOf(u"token"));
  if (!document) {
    Answer(pending, "{\"gone\":true}");
    return;
  }
  ++document->messagesSeen;
  const std::string op = body->StringOf(u"op");
  if (op == "call") {
    std::string name;
    std::string exception;
    CefRefPtr<CefV8Value> result = RunCall(document, *body, name, exception);
    if (!result) {
      Answer(pending, Exception(exception));
    } else {
      // The page answered its caller already, with the value the function's
      // contract promised (a cancel: true, whatever the runtime says); a
      // different one is a fault of the runtime.
      // (A cancel's false means the call had ended in the runtime and its
      // last function call is on its way to the page, which drops it.)
      const json::Value* expect = body->Get(u"expect");
      const json::Value* cancel = body->Get(u"cancel");
      const bool isCancel = cancel && cancel->kind == json::Value::Kind::Bool && cancel->boolean;
      if (isCancel) {
        if (!result->IsBool()) {
          std::fprintf(stderr, "runtime: %s answered otherwise than its contract: no bool\n",
                       name.c_str());
          std::fflush(stderr);
        }
      } else if (!expect || !expect->IsNumber() || !result->IsInt() ||
                 result->GetIntValue() != expect->number) {
        const std::string told = expect && expect->IsNumber()
                                     ? std::to_string(static_cast<int64_t>(expect->number))
                                     : std::string("nothing");
        const std::string gave =
            result->IsInt() ? std::to_string(result->GetIntValue()) : std::string("no int");
        std::fprintf(stderr,
                     "runtime: %s answered otherwise than its contract: %s, the page was told %s\n",
                     name.c_str(), gave.c_str(), told.c_str());
        std::fflush(stderr);
      }
      document->replies.push_back(pending);
    }
  } else if (op == "poll") {
    document->replies.push_back(pending);
  } else {
    Answer(pending, Exception("Unknown bridge message"));
  }
  // The reply waits for events unless there is something to say now.
  if (!document->replies.empty() && (!document->events.empty() || document->liveFunctions == 0)) {
    ScheduleFlush(document);
  }
  RunParked(*view, *document);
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
  if (body && body->IsObject() && !IsOurs(*body)) {
    // A page's own request of the bridge scheme, or a worker's: refused unread.
    if (view.NoteForeignBridgeRequest()) {
      std::fprintf(stderr,
                   "runtime: refused a bridge request (%s) that did not come from the "
                   "runtime's page script\n",
                   op.c_str());
      std::fflush(stderr);
    }
    FinishError(request, kNotOurs);
    return;
  }
  // A call waits for the messages the page sent before it, so the runtime
  // sees the page's calls in the page's order.
  std::shared_ptr<Document> waiting;
  if (op == "/call" && body && body->IsObject()) {
    const json::Value* after = body->Get(u"after");
    waiting = view.FindDocument(body->StringOf(u"token"));
    if (waiting && (!after || !after->IsNumber() ||
                    after->number <= static_cast<double>(waiting->messagesSeen))) {
      waiting = nullptr;
    }
    if (waiting) {
      waiting->parked.push_back({WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                 static_cast<uint64_t>(after->number), std::move(text)});
      return;
    }
  }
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
    EngineConsoleMessage(view.Browser(), ConsoleLevelOf(body->StringOf(u"level")),
                         body->StringOf(u"message"), body->StringOf(u"source"),
                         body->IntOf(u"line"));
    FinishJson(request, "{}");
  } else if (op == "/gone") {
    view.ReleaseDocument(body->StringOf(u"token"));
    FinishJson(request, "{}");
  } else {
    FinishError(request, "Unknown bridge request");
  }
}

}  // namespace quorel::runtime::webkitgtk::bridge
