/*
 * Adapts WebKitGTK's requests, message replies and idle sources to the bridge's Request, Reply and
 * Loop interfaces and wires them into an engine. Install sets up the scheme, the two scripts, the
 * message signal and the loop; Uninstall takes back the loop and the signal. A request enters
 * through ServeRequest, which hands it to HandleRequest with the view's documents. A script
 * message enters through OnScriptMessage, which gives HandleMessage its text and a reply to answer
 * with. The wrappers hold their own references, so the bridge can keep one and finish it after
 * WebKit's callback has returned.
 */
#include "webkitgtk/BridgeTransport.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pagebridge/PageBridge.h"
#include "webkitgtk/WebKitGtkEngine.h"
#include "webkitgtk/WebKitGtkView.h"

namespace quorel::runtime::webkitgtk::bridge {
namespace {

class SchemeRequest : public pagebridge::Request {
 public:
  explicit SchemeRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~SchemeRequest() override { g_object_unref(request_); }
  // A copy would give back the one reference a second time.
  SchemeRequest(const SchemeRequest&) = delete;
  SchemeRequest& operator=(const SchemeRequest&) = delete;

  std::string Path() const override { return webkit_uri_scheme_request_get_path(request_); }

  // Blocks until the stream ends, reading at most 64 KiB at a time, and checks the cap before it
  // appends. With a cap of 100000, a first read of 65536 bytes is kept and a second of 40000 ends
  // in kOverCap, as 105536 is too many; a body of exactly the cap passes. Bytes already in `body`
  // count too.
  pagebridge::BodyRead ReadBody(std::string& body, std::size_t cap) override {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request_);
    // No stream means a request without a body: a success that leaves `body` as it came.
    if (!stream) return pagebridge::BodyRead::kRead;
    pagebridge::BodyRead result = pagebridge::BodyRead::kRead;
    char buffer[64 * 1024];
    for (;;) {
      const gssize read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
      if (read < 0) {
        result = pagebridge::BodyRead::kUnreadable;
        break;
      }
      if (read == 0) break;
      if (body.size() + static_cast<gsize>(read) > cap) {
        result = pagebridge::BodyRead::kOverCap;
        break;
      }
      body.append(buffer, static_cast<size_t>(read));
    }
    g_object_unref(stream);
    // The swap gives the buffer's memory back as well; clear() could keep its capacity.
    if (result != pagebridge::BodyRead::kRead) std::string().swap(body);
    return result;
  }

  void FinishJson(const std::string& json) override {
    // The bytes are a copy, so the caller's string may go while WebKit still reads the stream.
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
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
  }

  void FinishError(const char* text) override {
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, text);
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
  }

 private:
  WebKitURISchemeRequest* request_;
};

class MessageReply : public pagebridge::Reply {
 public:
  // The context is only borrowed from the value. Answer needs it to make its string, perhaps after
  // the value has gone, hence the reference.
  MessageReply(WebKitScriptMessageReply* reply, JSCValue* value)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))) {}
  ~MessageReply() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;

  void Answer(const std::string& json) override {
    GBytes* bytes = g_bytes_new(json.data(), json.size());
    // Made from bytes with a length, so a U+0000 in the text does not end it early.
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class IdleLoop : public pagebridge::Loop {
 public:
  void WhenIdle(std::function<void()> task) override {
    // The task lives on the heap because the source outlasts this call; GLib calls Free when the
    // source goes, whether or not Run was called. The usual idle priority (200) would let the task
    // wait behind all work of default priority (0).
    g_idle_add_full(G_PRIORITY_DEFAULT, Run, new std::function<void()>(std::move(task)), Free);
  }

 private:
  static gboolean Run(gpointer task) {
    (*static_cast<std::function<void()>*>(task))();
    return G_SOURCE_REMOVE;
  }
  static void Free(gpointer task) { delete static_cast<std::function<void()>*>(task); }
};

// AttachLoop gets a bare pointer to this object, so it must outlive Install; a static does.
IdleLoop& TheLoop() {
  static IdleLoop loop;
  return loop;
}

// The order matters: ExpectDeliveries comes before the bridge sees the message and RunDeliveries
// after it. TRUE tells WebKit that the reply is taken care of here, even if the answer comes later
// through the reference in MessageReply.
gboolean OnScriptMessage(WebKitUserContentManager* /*manager*/, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer engine) {
  auto* theEngine = static_cast<WebKitGtkEngine*>(engine);
  theEngine->ExpectDeliveries();
  auto answer = std::make_unique<MessageReply>(reply, value);
  // A message that is no string still goes to the bridge, as no text, together with its reply.
  if (!jsc_value_is_string(value)) {
    pagebridge::HandleMessage(std::nullopt, std::move(answer));
  } else {
    // As bytes, not as a C string: the text must not be cut at U+0000.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The view points into `bytes` and is good only until the unref below; text needed for longer
    // has to be copied during the call.
    pagebridge::HandleMessage(std::string_view(data, size), std::move(answer));
    g_bytes_unref(bytes);
  }
  // The process messages the call sent (a query's, and its answer's) are
  // delivered now, after the call, and the events they make for the page go
  // out in this message's reply.
  theEngine->RunDeliveries();
  return TRUE;
}

constexpr const char* kSignal = "script-message-with-reply-received::";

}  // namespace

void Install(WebKitGtkEngine& engine, WebKitURISchemeRequestCallback onRequest) {
  WebKitWebContext* context = engine.Context();
  WebKitUserContentManager* contentManager = engine.ContentManager();
  webkit_web_context_register_uri_scheme(context, pagebridge::kScheme, onRequest, &engine, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, pagebridge::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, pagebridge::kScheme);

  const std::string bridgeScript = pagebridge::BridgeScriptWithNewKey();
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(bridgeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                       pagebridge::kWorld, nullptr, nullptr),
      webkit_user_script_new(pagebridge::PageScript(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
  };
  for (WebKitUserScript* script : scripts) {
    // The content manager keeps its own reference to the script, so the one from its creation is
    // dropped.
    webkit_user_content_manager_add_script(contentManager, script);
    webkit_user_script_unref(script);
  }
  // The bridge world's messages with a reply; the handler finds the document by its token.
  g_signal_connect(contentManager, (std::string(kSignal) + pagebridge::kMessageHandler).c_str(),
                   G_CALLBACK(OnScriptMessage), &engine);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      contentManager, pagebridge::kMessageHandler, pagebridge::kWorld);
  pagebridge::AttachLoop(&TheLoop());
}

// Disconnecting goes by the data pointer: each handler on this content manager that was connected
// with the engine as its data goes, not just OnScriptMessage.
void Uninstall(WebKitGtkEngine& engine) {
  pagebridge::AttachLoop(nullptr);
  if (WebKitUserContentManager* contentManager = engine.ContentManager()) {
    g_signal_handlers_disconnect_by_data(contentManager, &engine);
  }
}

void ServeRequest(WebKitGtkView* view, WebKitURISchemeRequest* request) {
  // Wrapped before the check, so that the refusal too is a finished request and the page's fetch
  // fails instead of waiting.
  auto wrapped = std::make_unique<SchemeRequest>(request);
  if (!view || !view->Alive()) {
    wrapped->FinishError("The page has no runtime");
    return;
  }
  pagebridge::HandleRequest(view->PageDocuments(), std::move(wrapped));
}

}  // namespace quorel::runtime::webkitgtk::bridge
