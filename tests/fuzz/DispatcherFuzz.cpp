// The page's queries over the local Steam backend, in a temporary folder. The input is a
// list of requests: its first byte separates them, its second says how the rest reads
// (even: UTF-8 bytes, odd: UTF-16 code units, little-endian, so lone surrogates come
// through). Each request goes in through the page's cefQuery, as the game sends it, and
// crosses the router to the dispatcher. Traps when:
// - a query is not answered exactly once;
// - a storage command answers anything but what a key-value store would: a save is read
//   back as written, a removed or never-written key is not found, a key too long for a
//   cloud name fails, and no key's file is reached through another key (a key holding a
//   NUL byte gets no particular answer, but must leave every other key's file alone);
// - anything is written outside the cloud folder (besides the unlocked achievements).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "host/HostApp.h"
#include "runtime/Headless.h"
#include "runtime/Runtime.h"
#include "runtime/Testing.h"
#include "runtime/V8.h"
#include "steam/steam_api.h"

namespace {

namespace headless = quorel::runtime::headless;
using quorel::fuzz::Check;

struct Reply {
  int calls = 0;
  bool success = false;
  int code = 0;
  CefString text;
};

class Recorder : public quorel::runtime::PageFunction {
 public:
  Recorder(std::shared_ptr<Reply> reply, bool success)
      : reply_(std::move(reply)), success_(success) {}
  void Call(const CefV8ValueList& arguments) override {
    ++reply_->calls;
    reply_->success = success_;
    if (success_) {
      reply_->text = !arguments.empty() && arguments[0] ? arguments[0]->GetStringValue() : "";
    } else {
      reply_->code = !arguments.empty() && arguments[0] ? arguments[0]->GetIntValue() : 0;
      reply_->text = arguments.size() > 1 && arguments[1] ? arguments[1]->GetStringValue() : "";
    }
  }

 private:
  std::shared_ptr<Reply> reply_;
  bool success_;
};

// The program on the headless engine with the game window open, started once.
class Program {
 public:
  Program() {
    SteamAPI_Init();
    quorel::runtime::testing::SetProcessArguments({"thornvale", "--headless"});
    app_ = new HostApp();
    CefMainArgs args;
    CefSettings settings;
    settings.size = sizeof(cef_settings_t);
    settings.no_sandbox = 1;
    Check(CefInitialize(args, settings, app_.get(), nullptr), "the runtime starts");
    headless::RunUntilIdle();
    Check(!headless::Browsers().empty(), "the game window opens");
    browser_ = headless::Browsers().front();
  }

  // window.cefQuery({request, onSuccess, onFailure}) from the game's page; the reply once
  // the loop is idle again.
  Reply Ask(const CefString& request) {
    CefRefPtr<CefV8Context> context = headless::Context(browser_);
    Check(context != nullptr, "the page has a script context");
    CefRefPtr<CefV8Value> function = context->GetGlobal()->GetValue("cefQuery");
    Check(function->IsFunction(), "the page has cefQuery");
    auto reply = std::make_shared<Reply>();
    CefRefPtr<CefV8Value> argument = CefV8Value::CreateObject();
    argument->SetValue("request", CefV8Value::CreateString(request));
    argument->SetValue("onSuccess",
                       CefV8Value::CreatePageFunction(std::make_shared<Recorder>(reply, true)));
    argument->SetValue("onFailure",
                       CefV8Value::CreatePageFunction(std::make_shared<Recorder>(reply, false)));
    Check(function->ExecuteFunction(nullptr, {argument}) != nullptr, "cefQuery takes the query");
    headless::RunUntilIdle();
    Check(reply->calls == 1, "every query is answered exactly once");
    return *reply;
  }

 private:
  CefRefPtr<HostApp> app_;
  int browser_ = 0;
};

constexpr char kSet[] = "StorageSet ";
constexpr char kGet[] = "StorageGet ";
constexpr char kRemove[] = "StorageRemove ";
// Cloud names hold at most 260 bytes, and a key's file is "store" + key.
constexpr size_t kLongestKey = 260 - 5;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

void Expect(const Reply& reply, bool success, int code, const std::string& text) {
  Check(reply.success == success, success ? "the command succeeds" : "the command fails");
  if (!success) Check(reply.code == code, "the failure's code");
  Check(reply.text == CefString(text), "the answer's text");
}

// What the cloud should hold: each key's file content.
class Store {
 public:
  void Run(const std::string& text, const Reply& reply) {
    if (StartsWith(text, kSet)) {
      const std::string argument = text.substr(sizeof kSet - 1);
      const size_t blank = argument.find(' ');
      if (blank == std::string::npos) {
        return Expect(reply, false, 1, "Invalid query string; couldn't find a ' ' character");
      }
      const std::string key = argument.substr(0, blank);
      if (Unnameable(key)) return;
      if (key.size() > kLongestKey) {
        return Expect(reply, false, 2, "Steam FileWrite failed; check the logs");
      }
      Expect(reply, true, 0, "");
      files_[key] = key + "\n" + argument.substr(blank + 1);
    } else if (StartsWith(text, kGet)) {
      const std::string key = text.substr(sizeof kGet - 1);
      if (Unnameable(key)) return;
      const auto it = files_.find(key);
      if (it == files_.end()) return Expect(reply, false, 1, "Empty file or not found");
      // The value follows the key the file starts with (a key may hold line feeds), else
      // the file's first line feed.
      const std::string& file = it->second;
      const bool keyFirst = file.compare(0, key.size() + 1, key + "\n") == 0;
      Expect(reply, true, 0, file.substr(keyFirst ? key.size() + 1 : file.find('\n') + 1));
    } else if (StartsWith(text, kRemove)) {
      const std::string key = text.substr(sizeof kRemove - 1);
      if (Unnameable(key)) return;
      if (files_.erase(key) == 0) {
        return Expect(reply, false, 2, "Steam FileDelete failed; check the logs");
      }
      Expect(reply, true, 0, "");
    }
  }

 private:
  static bool Unnameable(const std::string& key) { return key.find('\0') != std::string::npos; }

  std::map<std::string, std::string> files_;
};

std::vector<CefString> Requests(const uint8_t* data, size_t size) {
  std::vector<CefString> requests;
  if (size < 2) return requests;
  const uint8_t separator = data[0];
  const bool utf16 = data[1] & 1;
  constexpr size_t kMostRequests = 64;
  size_t start = 2;
  for (size_t at = 2; at <= size && requests.size() < kMostRequests; ++at) {
    if (at < size && data[at] != separator) continue;
    const uint8_t* piece = data + start;
    const size_t length = at - start;
    if (utf16) {
      std::u16string units(length / 2, u'\0');
      for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(piece[2 * i] | (piece[2 * i + 1] << 8));
      }
      requests.emplace_back(units);
    } else {
      requests.emplace_back(std::string(reinterpret_cast<const char*>(piece), length));
    }
    start = at + 1;
  }
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorel::fuzz::FuzzFolder folder;
  static Program program;
  folder.Reset();
  Store store;
  for (const CefString& request : Requests(data, size)) {
    const Reply reply = program.Ask(request);
    store.Run(request.ToString(), reply);
  }
  folder.CheckNothingOutsideTheCloud();
  return 0;
}
