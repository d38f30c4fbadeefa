#include "pagebridge/PageBridge.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/RuntimeCore.h"
#include "pagebridge/BridgeFrame.h"
#include "pagebridge/BridgeJson.h"
#include "pagebridge/PageEvents.h"
#include "pagebridge/ScriptValues.h"
#include "runtime/Thread.h"

namespace quorel::runtime::pagebridge {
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
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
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

constexpr int kMaxArguments = 1024;
// The longest message the page sends as a script message: its UTF-8 form,
// at most three bytes a unit, stays within the request cap. Longer calls go
// the synchronous way, which reads them up to the cap.
constexpr std::size_t kMaxMessageUnits = kMaxRequestBytes / 3;
constexpr const char* kTooLarge = "The request is too large for the runtime (over 128 MiB)";
static_assert(kMaxRequestBytes == std::size_t{128} * 1024 * 1024, "kTooLarge names the size");

std::string Quoted(const std::string& utf8) {
  std::string out;
  json::AppendString(out, Utf8ToUtf16(utf8));
  return out;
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

std::string Created(Documents& view, const json::Value& body) {
  const std::string token = body.StringOf(u"token");
  if (token.empty()) return "{\"functions\":[]}";
  const std::string path = body.StringOf(u"path");
  std::shared_ptr<Document> document = view.Add(token, path, body.StringOf(u"name"));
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
    // What this answer tells the page is what its call frames name.
    document->functions.clear();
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
      NativeFunction told{key, key.ToString(), {}};
      if (handler && handler->GetCallContract(key, contract)) {
        AppendContract(reply, contract);
        for (const CefV8CallContract::Member& member : contract.members) {
          told.members.push_back(member.name);
        }
      }
      document->functions.push_back(std::move(told));
      reply.push_back('}');
    }
  }
  return reply + "]}";
}

std::string Exception(const std::string& text) {
  return "{\"exception\":" + Quoted(text) + "}";
}

// The native function of that name on the document's global object; null
// with `exception` set when there is none.
CefRefPtr<CefV8Value> FunctionOf(const std::shared_ptr<Document>& document,
                                 const CefString& functionName, const std::string& name,
                                 std::string& exception) {
  if (!document || !document->context || !document->context->IsValid()) {
    exception = "The page's script context is gone";
    return nullptr;
  }
  CefRefPtr<CefV8Value> function = document->context->GetGlobal()->GetValue(functionName);
  if (!function || !function->IsFunction()) {
    exception = name + " is not a function";
    return nullptr;
  }
  return function;
}

// Runs the function; null with `exception` set when it threw.
CefRefPtr<CefV8Value> Execute(CefV8Value& function, const CefV8ValueList& arguments,
                              const std::string& name, std::string& exception) {
  CefRefPtr<CefV8Value> result = function.ExecuteFunction(nullptr, arguments);
  if (!result) {
    exception = function.GetLastException().ToString();
    if (exception.empty()) exception = name + " failed";
  }
  return result;
}

// Runs a call of a native function of the document's global object; null
// with `exception` set when it threw or could not be made.
CefRefPtr<CefV8Value> RunCall(const std::shared_ptr<Document>& document, const json::Value& body,
                              std::string& name, std::string& exception) {
  const json::Value* fn = body.Get(u"fn");
  const CefString functionName = fn && fn->IsString() ? CefString(fn->string) : CefString();
  name = functionName.ToString();
  CefRefPtr<CefV8Value> function = FunctionOf(document, functionName, name, exception);
  if (!function) return nullptr;
  CefV8ValueList arguments;
  if (const json::Value* args = body.Get(u"args"); args && args->IsArray()) {
    for (size_t i = 0; i < args->items.size() && i < kMaxArguments; ++i) {
      arguments.push_back(Decode(args->items[i], document, 0));
    }
  }
  return Execute(*function, arguments, name, exception);
}

std::string Call(Documents& view, const json::Value& body) {
  std::shared_ptr<Document> document = view.Find(body.StringOf(u"token"));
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

// The synchronous calls that waited for the messages sent before them.
void RunParked(Documents& view, Document& document) {
  while (!document.parked.empty() && document.parked.front().after <= document.messagesSeen) {
    ParkedCall call = std::move(document.parked.front());
    document.parked.erase(document.parked.begin());
    const std::optional<json::Value> body = json::Parse(call.body);
    call.request->FinishJson(body ? Call(view, *body) : Exception("The bridge request is no JSON"));
  }
}

// A script message as the page's script sends it: JSON.stringify's text,
// which escapes U+0000 and every unpaired surrogate, of an object; nullopt
// for anything else (a text with either raw is no message of its script).
std::optional<json::Value> ParseMessage(std::optional<std::string_view> text) {
  std::optional<json::Value> body;
  if (text && text->size() <= kMaxRequestBytes) body = json::Parse(*text);
  if (!body || !body->IsObject()) return std::nullopt;
  return body;
}

void ReportBrokenContract(const std::string& name, const std::string& what) {
  std::fprintf(stderr, "runtime: %s answered otherwise than its contract: %s\n", name.c_str(),
               what.c_str());
  std::fflush(stderr);
}

// The page answered its caller already, with the value the function's
// contract promised (a cancel: true, whatever the runtime says); a
// different one is a fault of the runtime.
// (A cancel's false means the call had ended in the runtime and its
// last function call is on its way to the page, which drops it.)
void CheckContract(const std::string& name, std::optional<double> expect, bool isCancel,
                   CefV8Value& result) {
  if (isCancel) {
    if (!result.IsBool()) ReportBrokenContract(name, "no bool");
    return;
  }
  if (expect && result.IsInt() && result.GetIntValue() == *expect) return;
  const std::string told =
      expect ? std::to_string(static_cast<int64_t>(*expect)) : std::string("nothing");
  const std::string gave =
      result.IsInt() ? std::to_string(result.GetIntValue()) : std::string("no int");
  ReportBrokenContract(name, gave + ", the page was told " + told);
}

// A call the page script answered itself: it runs now, and its reply waits
// to carry the events of page functions.
void RunAnsweredCall(const std::shared_ptr<Document>& document, const json::Value& body,
                     std::unique_ptr<Reply> reply) {
  std::string name;
  std::string exception;
  CefRefPtr<CefV8Value> result = RunCall(document, body, name, exception);
  if (!result) {
    reply->Answer(Exception(exception));
    return;
  }
  const json::Value* expect = body.Get(u"expect");
  const json::Value* cancel = body.Get(u"cancel");
  CheckContract(name,
                expect && expect->IsNumber() ? std::optional<double>(expect->number) : std::nullopt,
                cancel && cancel->kind == json::Value::Kind::Bool && cancel->boolean, *result);
  document->replies.push_back(std::move(reply));
}

// The same for a call frame (BridgeFrame.h).
void RunFrameCall(const std::shared_ptr<Document>& document, frame::Message& message,
                  std::unique_ptr<Reply> reply) {
  constexpr const char* kNoSuch = "The call frame names no function or member the page was told of";
  if (message.function >= document->functions.size()) {
    reply->Answer(Exception(kNoSuch));
    return;
  }
  const NativeFunction& told = document->functions[message.function];
  std::string exception;
  CefRefPtr<CefV8Value> function = FunctionOf(document, told.name, told.utf8Name, exception);
  CefRefPtr<CefV8Value> result;
  if (function) {
    CefRefPtr<CefV8Value> object = DecodeMembers(message.members, told.members, document);
    if (!object) {
      reply->Answer(Exception(kNoSuch));
      return;
    }
    result = Execute(*function, CefV8ValueList{std::move(object)}, told.utf8Name, exception);
  }
  if (!result) {
    reply->Answer(Exception(exception));
    return;
  }
  CheckContract(told.utf8Name, static_cast<double>(message.expect), false, *result);
  document->replies.push_back(std::move(reply));
}

void RunMessage(const std::shared_ptr<Document>& document, const json::Value& body,
                std::unique_ptr<Reply> reply) {
  const std::string op = body.StringOf(u"op");
  if (op == "call") {
    RunAnsweredCall(document, body, std::move(reply));
  } else if (op == "poll") {
    document->replies.push_back(std::move(reply));
  } else {
    reply->Answer(Exception("Unknown bridge message"));
  }
}

// The replies wait for events unless there is something to say now.
void FlushIfDue(const std::shared_ptr<Document>& document) {
  if (!document->replies.empty() && (!document->events.empty() || document->liveFunctions == 0)) {
    ScheduleFlush(document);
  }
}

// A request without this run's key (a page's own request of the bridge
// scheme, or a worker's) is refused unread; one line per view says so.
void RefuseForeign(Documents& view, const std::string& op, Request& request) {
  if (view.NoteForeignRequest()) {
    std::fprintf(stderr,
                 "runtime: refused a bridge request (%s) that did not come from the "
                 "runtime's page script\n",
                 op.c_str());
    std::fflush(stderr);
  }
  request.FinishError(kNotOurs);
}

// A call waits for the messages the page sent before it, so the runtime
// sees the page's calls in the page's order. True when it was parked.
bool ParkIfEarly(Documents& view, const json::Value& body, std::unique_ptr<Request>& request,
                 std::string& text) {
  const json::Value* after = body.Get(u"after");
  std::shared_ptr<Document> waiting = view.Find(body.StringOf(u"token"));
  if (!waiting || !after || !after->IsNumber() ||
      after->number <= static_cast<double>(waiting->messagesSeen)) {
    return false;
  }
  waiting->parked.push_back(
      {std::move(request), static_cast<uint64_t>(after->number), std::move(text)});
  return true;
}

void Serve(Documents& view, const std::string& op, const json::Value& body, Request& request) {
  if (op == "/created") {
    request.FinishJson(Created(view, body));
  } else if (op == "/call") {
    request.FinishJson(Call(view, body));
  } else if (op == "/console") {
    EngineConsoleMessage(view.Browser(), ConsoleLevelOf(body.StringOf(u"level")),
                         body.StringOf(u"message"), body.StringOf(u"source"), body.IntOf(u"line"));
    request.FinishJson("{}");
  } else if (op == "/gone") {
    view.Release(body.StringOf(u"token"));
    request.FinishJson("{}");
  } else {
    request.FinishError("Unknown bridge request");
  }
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

void DocumentGone(Document& document) {
  document.context = nullptr;
  while (!document.replies.empty()) TakeOldestReply(document)->Answer("{\"gone\":true}");
  for (ParkedCall& call : document.parked) {
    call.request->FinishJson(Exception("The page's script context is gone"));
  }
  document.parked.clear();
}

namespace {

// A message frame (BridgeFrame.h): the key first, then the rest.
void HandleFrame(std::string_view text, std::unique_ptr<Reply> reply) {
  const std::string& key = KeyOfRun();
  if (key.empty() || frame::KeyOf(text, key.size()) != key) {
    reply->Answer(Exception(kNotOurs));
    return;
  }
  std::optional<frame::Message> message;
  if (text.size() <= kMaxRequestBytes) message = frame::ParseMessage(text, key.size());
  if (!message) {
    reply->Answer(Exception("The bridge message is a malformed frame"));
    return;
  }
  const auto [view, document] = Documents::FindAnywhere(message->token);
  if (!document) {
    reply->Answer("{\"gone\":true}");
    return;
  }
  ++document->messagesSeen;
  if (message->kind == frame::Message::Kind::Call) {
    RunFrameCall(document, *message, std::move(reply));
  } else {
    document->replies.push_back(std::move(reply));
  }
  FlushIfDue(document);
  RunParked(*view, *document);
}

}  // namespace

void HandleMessage(std::optional<std::string_view> text, std::unique_ptr<Reply> reply) {
  CEF_REQUIRE_UI_THREAD();
  if (text && frame::IsMessage(*text)) {
    HandleFrame(*text, std::move(reply));
    return;
  }
  const std::optional<json::Value> body = ParseMessage(text);
  if (!body) {
    reply->Answer(Exception("The bridge message is no JSON object"));
    return;
  }
  if (!IsOurs(*body)) {
    reply->Answer(Exception(kNotOurs));
    return;
  }
  const auto [view, document] = Documents::FindAnywhere(body->StringOf(u"token"));
  if (!document) {
    reply->Answer("{\"gone\":true}");
    return;
  }
  ++document->messagesSeen;
  RunMessage(document, *body, std::move(reply));
  FlushIfDue(document);
  RunParked(*view, *document);
}

void HandleRequest(Documents& view, std::unique_ptr<Request> request) {
  CEF_REQUIRE_UI_THREAD();
  const std::string op = request->Path();
  std::string text;
  const BodyRead read = request->ReadBody(text, kMaxRequestBytes);
  if (read == BodyRead::kOverCap && op == "/call") {
    // Answered, not failed: the page script gives the call its one answer.
    request->FinishJson("{\"refused\":" + Quoted(kTooLarge) + "}");
    return;
  }
  std::optional<json::Value> body;
  if (read == BodyRead::kRead) body = json::Parse(text);
  if (body && body->IsObject() && !IsOurs(*body)) {
    RefuseForeign(view, op, *request);
    return;
  }
  if (op == "/call" && body && body->IsObject() && ParkIfEarly(view, *body, request, text)) return;
  std::string().swap(text);
  if (!body || !body->IsObject()) {
    request->FinishError(read == BodyRead::kOverCap ? kTooLarge
                                                    : "The bridge request is no JSON object");
    return;
  }
  Serve(view, op, *body, *request);
}

}  // namespace quorel::runtime::pagebridge
