#include <jsc/jsc.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "runtime/Thread.h"
#include "webkitgtk/WebKitGtkEngine.h"

namespace quorel::runtime::webkitgtk::bridge {
namespace {

// The largest request body the bridge reads; a page cannot make the UI
// process allocate more than this for one call.
constexpr gsize kMaxBody = gsize{64} * 1024 * 1024;
constexpr int kMaxDepth = 64;
constexpr const char* kFunctionKey = "__quorelFunction";

// Runs first in every document of every frame, before the page's own scripts.
//
// "created" tells the engine about the document (its token, and its frame as
// the path of child indexes from the top window) and answers the names of the
// native functions the render side put on the document's global object; the
// script defines each as a page function that calls through "call". Function
// arguments become handles; the engine calls them back through the answers of
// "poll", which the script keeps asking while the runtime holds any of them.
// Console output and uncaught errors go to "console"; "gone" says the
// document is being left.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  if (window.__quorelBridgeToken !== undefined) return;
  var Request = XMLHttpRequest, stringify = JSON.stringify, parse = JSON.parse;
  var fetchRef = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var base = 'quorel-bridge://page/';
  var token = Math.random().toString(36).slice(2) + '.' + Date.now().toString(36);
  Object.defineProperty(window, '__quorelBridgeToken', {value: token});

  function post(op, payload) {
    try {
      var request = new Request();
      request.open('POST', base + op, false);
      request.send(stringify(payload));
      return request.status === 200 ? parse(request.responseText) : null;
    } catch (e) {
      return null;
    }
  }

  function framePath() {
    var path = [], w = window;
    try {
      while (w !== w.parent) {
        var p = w.parent, i = 0;
        while (i < p.frames.length && p.frames[i] !== w) i++;
        path.unshift(i);
        w = p;
      }
    } catch (e) {}
    return path.join('/');
  }

  function text(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error || typeof value === 'function' || typeof value === 'symbol') {
      return String(value);
    }
    try {
      var s = stringify(value);
      if (s !== undefined) return s;
    } catch (e) {}
    return String(value);
  }

  function report(message, source, line) {
    post('console', {token: token, message: message, source: source || location.href,
                     line: line || 0});
  }

  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) parts.push(text(arguments[i]));
      var caller = ((new Error()).stack || '').split('\n')[1] || '';
      var at = caller.lastIndexOf('@');
      var m = /^(.*):(\d+):(\d+)$/.exec(at >= 0 ? caller.slice(at + 1) : caller);
      report(parts.join(' '), m ? m[1] : '', m ? +m[2] : 0);
      if (typeof original === 'function') original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (e) {
    if (e instanceof ErrorEvent) report('Uncaught ' + e.message, e.filename, e.lineno);
  });
  window.addEventListener('unhandledrejection', function (e) {
    report('Uncaught (in promise) ' + text(e.reason), '', 0);
  });
  window.addEventListener('pagehide', function () { post('gone', {token: token}); });

  var callbacks = {}, nextHandle = 1, polling = false, pollAgain = false;
  function encode(value, depth) {
    if (depth > 32) return null;
    if (typeof value === 'function') {
      var handle = nextHandle++;
      callbacks[handle] = value;
      return {__quorelFunction: handle};
    }
    if (typeof value === 'number') return isFinite(value) ? value : null;
    if (typeof value === 'bigint' || typeof value === 'symbol') return String(value);
    if (value === undefined || value === null || typeof value !== 'object') {
      return value === undefined ? null : value;
    }
    if (Array.isArray(value)) {
      return value.map(function (v) { return encode(v, depth + 1); });
    }
    var out = {};
    Object.keys(value).forEach(function (key) {
      if (value[key] !== undefined) out[key] = encode(value[key], depth + 1);
    });
    return out;
  }

  function poll() {
    // A call made while a poll is out may have queued events after the
    // runtime answered that poll ("more": false): ask once more after it.
    if (polling) {
      pollAgain = true;
      return;
    }
    if (!fetchRef) return;
    polling = true;
    pollAgain = false;
    fetchRef(base + 'poll', {method: 'POST', body: stringify({token: token})})
      .then(function (r) { return r.json(); })
      .then(function (reply) {
        polling = false;
        (reply.events || []).forEach(function (event) {
          var f = callbacks[event.handle];
          if (typeof f !== 'function') return;
          try {
            f.apply(window, event.args || []);
          } catch (e) {
            report('Uncaught ' + text(e), '', 0);
          }
        });
        // Released after the events: a call and its function's release may share a reply.
        (reply.released || []).forEach(function (h) { delete callbacks[h]; });
        if (reply.more || pollAgain) poll();
      }, function () {
        polling = false;
        if (pollAgain) poll();
      });
  }

  function native(name) {
    return function () {
      var args = [];
      for (var i = 0; i < arguments.length; i++) args.push(encode(arguments[i], 0));
      var reply = post('call', {token: token, fn: name, args: args});
      if (!reply) throw new Error('The runtime did not answer the call of ' + name);
      if (typeof reply.exception === 'string') throw new Error(reply.exception);
      if (reply.poll) poll();
      return reply.value;
    };
  }

  var name = '';
  try { name = window === window.top ? '' : String(window.name); } catch (e) {}
  var created = post('created', {token: token, path: framePath(), name: name, url: location.href});
  ((created && created.functions) || []).forEach(function (fn) { window[fn] = native(fn); });
})();)JS";

JSCContext* JsonContext() {
  static JSCContext* context = jsc_context_new();
  return context;
}

// A parsed request body; null when it is no JSON object.
struct Json {
  JSCValue* value = nullptr;
  Json() = default;
  explicit Json(JSCValue* v) : value(v) {}
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;
  ~Json() {
    if (value) g_object_unref(value);
  }
  Json Get(const char* key) const {
    if (!value || !jsc_value_is_object(value)) return Json();
    return Json(jsc_value_object_get_property(value, key));
  }
  std::string String() const {
    if (!value || !jsc_value_is_string(value)) return {};
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    return result;
  }
  int Int() const {
    if (!value || !jsc_value_is_number(value)) return 0;
    return jsc_value_to_int32(value);
  }
};

Json Parse(const std::string& text) {
  JSCContext* context = JsonContext();
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    if (value) g_object_unref(value);
    return Json();
  }
  if (value && !jsc_value_is_object(value)) {
    g_object_unref(value);
    value = nullptr;
  }
  return Json(value);
}

std::string ReadBody(WebKitURISchemeRequest* request, bool& ok) {
  ok = true;
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[16 * 1024];
  for (;;) {
    const gssize read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (read < 0 || body.size() + static_cast<gsize>(read) > kMaxBody) {
      ok = false;
      break;
    }
    if (read == 0) break;
    body.append(buffer, static_cast<size_t>(read));
  }
  g_object_unref(stream);
  return body;
}

void AppendQuoted(std::string& out, const std::string& text) {
  out.push_back('"');
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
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
      out += std::to_string(value->GetIntValue());
      return;
    case CefV8Value::Type::Double: {
      const double number = value->GetDoubleValue();
      if (!std::isfinite(number)) {
        out += "null";
        return;
      }
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", number);
      out += text;
      return;
    }
    case CefV8Value::Type::String:
      AppendQuoted(out, value->GetStringValue().ToString());
      return;
    case CefV8Value::Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& key : value->GetKeys()) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, key.ToString());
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
    std::string event = "{\"handle\":" + std::to_string(handle_) + ",\"args\":[";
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

CefRefPtr<CefV8Value> Decode(JSCValue* value, const std::shared_ptr<Document>& document,
                             int depth) {
  if (!value || depth > kMaxDepth || jsc_value_is_null(value)) return CefV8Value::CreateNull();
  if (jsc_value_is_undefined(value)) return CefV8Value::CreateUndefined();
  if (jsc_value_is_boolean(value)) return CefV8Value::CreateBool(jsc_value_to_boolean(value));
  if (jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (std::nearbyint(number) == number && number >= std::numeric_limits<int>::min() &&
        number <= std::numeric_limits<int>::max()) {
      return CefV8Value::CreateInt(static_cast<int>(number));
    }
    return CefV8Value::CreateDouble(number);
  }
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    CefRefPtr<CefV8Value> result = CefV8Value::CreateString(text ? text : "");
    g_free(text);
    return result;
  }
  if (!jsc_value_is_object(value)) return CefV8Value::CreateUndefined();
  if (jsc_value_object_has_property(value, kFunctionKey)) {
    JSCValue* handle = jsc_value_object_get_property(value, kFunctionKey);
    const int64_t number =
        jsc_value_is_number(handle) ? static_cast<int64_t>(jsc_value_to_double(handle)) : 0;
    g_object_unref(handle);
    return CefV8Value::CreatePageFunction(std::make_shared<PageCallback>(document, number));
  }
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
  gchar** keys = jsc_value_object_enumerate_properties(value);
  for (gchar** key = keys; key && *key; ++key) {
    JSCValue* member = jsc_value_object_get_property(value, *key);
    object->SetValue(*key, Decode(member, document, depth + 1));
    g_object_unref(member);
  }
  g_strfreev(keys);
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

std::string Created(WebKitGtkView& view, const Json& body) {
  const std::string token = body.Get("token").String();
  if (token.empty()) return "{\"functions\":[]}";
  std::shared_ptr<Document> document =
      view.AddDocument(token, body.Get("path").String(), body.Get("name").String());
  std::string reply = "{\"functions\":[";
  if (document && document->context) {
    bool first = true;
    CefRefPtr<CefV8Value> global = document->context->GetGlobal();
    for (const auto& key : global->GetKeys()) {
      if (!global->GetValue(key)->IsFunction()) continue;
      if (!first) reply.push_back(',');
      first = false;
      AppendQuoted(reply, key.ToString());
    }
  }
  return reply + "]}";
}

std::string Exception(const std::string& text) {
  std::string reply = "{\"exception\":";
  AppendQuoted(reply, text);
  return reply + "}";
}

std::string Call(WebKitGtkView& view, const Json& body) {
  std::shared_ptr<Document> document = view.FindDocument(body.Get("token").String());
  if (!document || !document->context || !document->context->IsValid()) {
    return Exception("The page's script context is gone");
  }
  const std::string name = body.Get("fn").String();
  CefRefPtr<CefV8Value> function = document->context->GetGlobal()->GetValue(name);
  if (!function || !function->IsFunction()) return Exception(name + " is not a function");

  CefV8ValueList arguments;
  Json args = body.Get("args");
  if (args.value && jsc_value_is_array(args.value)) {
    Json length(jsc_value_object_get_property(args.value, "length"));
    const int count = length.Int();
    for (int i = 0; i < count && i < 1024; ++i) {
      Json argument(jsc_value_object_get_property_at_index(args.value, static_cast<guint>(i)));
      arguments.push_back(Decode(argument.value, document, 0));
    }
  }
  CefRefPtr<CefV8Value> result = function->ExecuteFunction(nullptr, arguments);
  if (!result) {
    const std::string exception = function->GetLastException().ToString();
    return Exception(exception.empty() ? name + " failed" : exception);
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

const char* PageScript() {
  return kPageScript;
}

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
    reply += std::to_string(document.releasedHandles[i]);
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
  bool ok = false;
  const std::string text = ReadBody(request, ok);
  Json body = ok ? Parse(text) : Json();
  if (!body.value) {
    FinishError(request, "The bridge request is no JSON object");
    return;
  }
  const std::string op = webkit_uri_scheme_request_get_path(request);
  if (op == "/created") {
    FinishJson(request, Created(view, body));
  } else if (op == "/call") {
    FinishJson(request, Call(view, body));
  } else if (op == "/console") {
    EngineConsoleMessage(view.Browser(), body.Get("message").String(), body.Get("source").String(),
                         body.Get("line").Int());
    FinishJson(request, "{}");
  } else if (op == "/gone") {
    view.ReleaseDocument(body.Get("token").String());
    FinishJson(request, "{}");
  } else if (op == "/poll") {
    std::shared_ptr<Document> document = view.FindDocument(body.Get("token").String());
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
