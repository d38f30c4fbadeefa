// Fakes and drivers shared by the tests of the system's own code: a scripted Steam backend
// that records every call, a recording query callback, a recording shell, a browser that
// records the messages sent to it, the reply of a resource handler read whole, and the host
// running on the headless engine.
//
// Threads: everything here runs on the test's main thread, which is the runtime's UI thread
// while a HeadlessHost lives (and passes every UI-thread check before the runtime starts).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/BrowserClient.h"
#include "client/ShellOpener.h"
#include "host/HostApp.h"
#include "runtime/Headless.h"
#include "runtime/MessageRouter.h"
#include "runtime/Runtime.h"
#include "runtime/Testing.h"
#include "steam/steam_api.h"
#include "steam/steam_backend.h"
#include "support/TestEnvironment.h"

namespace systest {

#ifdef _WIN32
// The debugger output of this process while a DebugOutputCapture lives: OutputDebugString
// raises DBG_PRINTEXCEPTION_C (0x40010006) with the text's length and address for a
// debugger to read; a vectored handler takes the text and lets the program go on, as a
// debugger does. One capture at a time; the handler runs on whichever thread writes, so the
// text is kept under a lock (the runtime's threads write while the test's thread does).
class DebugOutputCapture {
 public:
  DebugOutputCapture() {
    {
      const std::lock_guard<std::mutex> lock(Lock());
      Text().clear();
    }
    handler_ = AddVectoredExceptionHandler(1, &DebugOutputCapture::Take);
  }
  ~DebugOutputCapture() { RemoveVectoredExceptionHandler(handler_); }
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;
  std::string Taken() const {
    const std::lock_guard<std::mutex> lock(Lock());
    return Text();
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  // Lock() held.
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static LONG CALLBACK Take(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
    if (record->ExceptionCode == 0x40010006) {  // DBG_PRINTEXCEPTION_C: ANSI text
      const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
      const std::lock_guard<std::mutex> lock(Lock());
      Text().append(text, length > 0 ? length - 1 : 0);
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record->ExceptionCode == 0x4001000A) {  // DBG_PRINTEXCEPTION_WIDE_C: UTF-16 text
      const auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
      const int count = length > 0 ? static_cast<int>(length - 1) : 0;
      const int size = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
      if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, count, utf8.data(), size, nullptr, nullptr);
      const std::lock_guard<std::mutex> lock(Lock());
      Text() += utf8;
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
  PVOID handler_ = nullptr;
};
#endif

// Everything written to the debugger output and to standard error while `run` runs (on
// Linux the debugger lines go to standard error; on Windows the debugger output comes
// first, then standard error).
template <class Run>
std::string StderrOf(Run&& run) {
#ifdef _WIN32
  DebugOutputCapture debugOutput;
#endif
  ::testing::internal::CaptureStderr();
  std::forward<Run>(run)();
  const std::string standardError = ::testing::internal::GetCapturedStderr();
#ifdef _WIN32
  return debugOutput.Taken() + standardError;
#else
  return standardError;
#endif
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using quorel::testsupport::ScopedEnv;
using quorel::testsupport::TempDir;

class FakeUser : public ISteamUser {
 public:
  CSteamID GetSteamID() override { return id; }
  CSteamID id{76561197960287930ull};
};

// Calls are logged as "<operation> <argument>" into the log the fakes share.
class FakeUserStats : public ISteamUserStats {
 public:
  struct Achievement {
    std::string name;
    bool achieved = false;
    bool readable = true;  // false: GetAchievement answers false
    bool named = true;     // false: GetAchievementName answers null
  };

  explicit FakeUserStats(std::vector<std::string>& log) : log_(log) {}

  SteamAPICall_t RequestUserStats(CSteamID user) override {
    log_.push_back("RequestUserStats " + std::to_string(user.ConvertToUint64()));
    return nextCall++;
  }
  uint32 GetNumAchievements() override { return static_cast<uint32>(achievements.size()); }
  const char* GetAchievementName(uint32 index) override {
    if (index >= achievements.size() || !achievements[index].named) return nullptr;
    return achievements[index].name.c_str();
  }
  bool GetAchievement(const char* name, bool* achieved) override {
    for (const Achievement& a : achievements) {
      if (a.name == name) {
        if (!a.readable) return false;
        *achieved = a.achieved;
        return true;
      }
    }
    return false;
  }
  bool SetAchievement(const char* name) override {
    log_.push_back(std::string("SetAchievement ") + name);
    return setResult;
  }
  bool StoreStats() override {
    log_.push_back("StoreStats");
    return storeResult;
  }

  std::vector<Achievement> achievements;
  SteamAPICall_t nextCall = 41;
  bool setResult = true;
  bool storeResult = true;

 private:
  std::vector<std::string>& log_;
};

class FakeUtils : public ISteamUtils {
 public:
  explicit FakeUtils(std::vector<std::string>& log) : log_(log) {}

  void SetOverlayNotificationPosition(ENotificationPosition) override {}
  bool IsAPICallCompleted(SteamAPICall_t call, bool* callFailed) override {
    log_.push_back("IsAPICallCompleted " + std::to_string(call));
    if (!completed) return false;
    *callFailed = failed;
    return true;
  }
  ESteamAPICallFailure GetAPICallFailureReason(SteamAPICall_t call) override {
    log_.push_back("GetAPICallFailureReason " + std::to_string(call));
    return reason;
  }

  bool completed = false;
  bool failed = false;
  ESteamAPICallFailure reason = k_ESteamAPICallFailureNone;

 private:
  std::vector<std::string>& log_;
};

class FakeRemoteStorage : public ISteamRemoteStorage {
 public:
  explicit FakeRemoteStorage(std::vector<std::string>& log) : log_(log) {}

  bool FileWrite(const char* name, const void* data, int32 size) override {
    log_.push_back(std::string("FileWrite ") + name);
    if (refuseWrite || size < 0) return false;
    files[name] = std::string(static_cast<const char*>(data), static_cast<size_t>(size));
    return true;
  }
  int32 FileRead(const char* name, void* data, int32 size) override {
    log_.push_back(std::string("FileRead ") + name);
    const auto it = files.find(name);
    if (it == files.end() || size <= 0) return 0;
    int32 count = std::min<int32>(size, static_cast<int32>(it->second.size())) - shortReadBy;
    if (count < 0) count = 0;
    std::copy_n(it->second.data(), count, static_cast<char*>(data));
    return count;
  }
  bool FileDelete(const char* name) override {
    log_.push_back(std::string("FileDelete ") + name);
    if (refuseDelete) return false;
    return files.erase(name) == 1;
  }
  int32 GetFileSize(const char* name) override {
    log_.push_back(std::string("GetFileSize ") + name);
    const auto it = files.find(name);
    return it == files.end() ? 0 : static_cast<int32>(it->second.size());
  }

  std::map<std::string, std::string> files;
  bool refuseWrite = false;
  bool refuseDelete = false;
  int32 shortReadBy = 0;  // FileRead answers this many bytes fewer than it could

 private:
  std::vector<std::string>& log_;
};

// Installed as the Steam layer's backend for its lifetime; each interface can be taken away.
class FakeSteam : public quorel::steam::Backend {
 public:
  FakeSteam() { quorel::steam::SetBackendForTesting(this); }
  ~FakeSteam() override { quorel::steam::SetBackendForTesting(nullptr); }
  FakeSteam(const FakeSteam&) = delete;
  FakeSteam& operator=(const FakeSteam&) = delete;

  void RemoveAll() { withUser = withUserStats = withUtils = withStorage = false; }

  bool Init() override { return true; }
  ISteamUser* User() override { return withUser ? &user : nullptr; }
  ISteamUserStats* UserStats() override { return withUserStats ? &userStats : nullptr; }
  ISteamUtils* Utils() override { return withUtils ? &utils : nullptr; }
  ISteamRemoteStorage* RemoteStorage() override { return withStorage ? &storage : nullptr; }
  void WriteMiniDump(uint32, void*, uint32) override {}

  std::vector<std::string> calls;
  FakeUser user;
  FakeUserStats userStats{calls};
  FakeUtils utils{calls};
  FakeRemoteStorage storage{calls};
  bool withUser = true;
  bool withUserStats = true;
  bool withUtils = true;
  bool withStorage = true;
};

struct Answer {
  bool success = false;
  int code = 0;
  std::string text;
  friend bool operator==(const Answer&, const Answer&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.success ? "success \"" : "failure " + std::to_string(a.code) + " \"") << a.text
               << "\"";
  }
};

inline Answer Success(std::string text) {
  return {true, 0, std::move(text)};
}
inline Answer Failure(int code, std::string text) {
  return {false, code, std::move(text)};
}

class RecordingCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  void Success(const CefString& response) override {
    answers.push_back({true, 0, response.ToString()});
  }
  void Failure(int code, const CefString& message) override {
    answers.push_back({false, code, message.ToString()});
  }
  std::vector<Answer> answers;

  QUOREL_IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// One request handed to the dispatcher as the router would hand it.
struct Dispatched {
  bool handled = false;
  std::vector<Answer> answers;
  std::string output;  // standard error while it ran
};

inline Dispatched Dispatch(BrowserClient& client, const std::string& request) {
  CefRefPtr<RecordingCallback> callback = new RecordingCallback();
  Dispatched result;
  result.output = StderrOf([&] {
    result.handled = client.OnQuery(nullptr, nullptr, 1, CefString(request), false, callback);
  });
  result.answers = callback->answers;
  return result;
}

// The one answer of a request that must be handled.
inline Answer Ask(BrowserClient& client, const std::string& request) {
  const Dispatched d = Dispatch(client, request);
  EXPECT_TRUE(d.handled) << request;
  EXPECT_EQ(d.answers.size(), 1u) << request;
  return d.answers.empty() ? Answer{false, -1000, "no answer"} : d.answers.front();
}

// Replaces the shell for its lifetime: records every call and answers `result`.
class RecordingShell {
 public:
  struct Call {
    std::wstring verb;
    std::wstring file;
    bool hasParameters;
    int show;
  };

  explicit RecordingShell(INT_PTR result = 42) {
    Calls().clear();
    Result() = result;
    SetShellExecuteForTesting(&Execute);
  }
  ~RecordingShell() { SetShellExecuteForTesting(nullptr); }
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  void SetResult(INT_PTR result) { Result() = result; }
  static std::vector<Call>& Calls() {
    static std::vector<Call> calls;
    return calls;
  }
  static std::vector<std::wstring> Files() {
    std::vector<std::wstring> files;
    for (const Call& c : Calls()) files.push_back(c.file);
    return files;
  }

 private:
  static INT_PTR& Result() {
    static INT_PTR result = 42;
    return result;
  }
  static HINSTANCE WINAPI Execute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR,
                                  INT show) {
    Calls().push_back({verb ? verb : L"", file ? file : L"", parameters != nullptr, show});
    return reinterpret_cast<HINSTANCE>(Result());
  }
};

// A browser outside any runtime that records the messages sent through it.
class FakeBrowser : public CefBrowser {
 public:
  explicit FakeBrowser(int identifier = 9999) : identifier_(identifier) {}

  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  int GetIdentifier() override { return identifier_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that && that->GetIdentifier() == identifier_;
  }
  bool IsPopup() override { return false; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  std::vector<int64_t> GetFrameIdentifiers() override { return {}; }
  void Reload() override {}
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    sent.push_back({target, message->Copy()});
    return true;
  }

  std::vector<std::pair<CefProcessId, CefRefPtr<CefProcessMessage>>> sent;

 private:
  int identifier_;

  QUOREL_IMPLEMENT_REFCOUNTING(FakeBrowser);
};

struct Reply {
  bool processed = false;
  int continued = 0;  // calls of the callback's Continue
  int status = 0;
  std::string statusText;
  std::string mimeType;
  std::string body;
};

class CountingCallback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override { ++cancelled; }
  int continued = 0;
  int cancelled = 0;

  QUOREL_IMPLEMENT_REFCOUNTING(CountingCallback);
};

// Reads a handler's reply as the engine does, in small pieces so that a reader that only
// works in one piece is caught.
inline Reply ReadReply(CefRefPtr<CefResourceHandler> handler, const std::string& url) {
  Reply reply;
  if (!handler) return reply;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  CefRefPtr<CountingCallback> callback = new CountingCallback();
  reply.processed = handler->ProcessRequest(request, callback);
  reply.continued = callback->continued;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = 0;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  reply.status = response->GetStatus();
  reply.statusText = response->GetStatusText().ToString();
  reply.mimeType = response->GetMimeType().ToString();
  char buffer[7];
  int read = 0;
  // Bounded, so a reader that never ends fails the test instead of hanging it.
  for (int i = 0; i < (1 << 20); ++i) {
    if (!handler->ReadResponse(buffer, sizeof(buffer), read, callback)) break;
    reply.body.append(buffer, static_cast<size_t>(read));
  }
  return reply;
}

// The host as main() runs it, on the headless engine: CefInitialize with a HostApp and the
// given switches, then the loop until idle (the game window exists and its start page was
// requested). The destructor closes what is still open and shuts the runtime down.
class HeadlessHost {
 public:
  explicit HeadlessHost(std::vector<std::string> switches = {}) {
    std::vector<std::string> argv = {"thornvale", "--headless"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    quorel::runtime::testing::SetProcessArguments(argv);
    app_ = new HostApp();
    CefMainArgs args;
    CefSettings settings;
    settings.size = sizeof(cef_settings_t);
    settings.no_sandbox = 1;
    started_ = CefInitialize(args, settings, app_.get(), nullptr);
    quorel::runtime::headless::RunUntilIdle();
  }
  ~HeadlessHost() {
    for (int browser : quorel::runtime::headless::Browsers()) {
      quorel::runtime::headless::Close(browser);
    }
    quorel::runtime::headless::RunUntilIdle();
    CefShutdown();
    quorel::runtime::testing::ClearProcessArguments();
  }
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  bool started() const { return started_; }
  CefRefPtr<HostApp> app() const { return app_; }

  // The game window: the first browser; 0 when none is open.
  static int MainBrowser() {
    const std::vector<int> browsers = quorel::runtime::headless::Browsers();
    return browsers.empty() ? 0 : browsers.front();
  }
  static CefRefPtr<CefBrowser> BrowserOf(int browser, int64_t frame = 0) {
    CefRefPtr<CefV8Context> context = quorel::runtime::headless::Context(browser, frame);
    return context ? context->GetBrowser() : nullptr;
  }
  static CefRefPtr<CefFrame> FrameOf(int browser, int64_t frame = 0) {
    CefRefPtr<CefV8Context> context = quorel::runtime::headless::Context(browser, frame);
    return context ? context->GetFrame() : nullptr;
  }
  static BrowserClient* ClientOf(int browser) {
    CefRefPtr<CefBrowser> found = BrowserOf(browser);
    CefRefPtr<CefBrowserHost> host = found ? found->GetHost() : nullptr;
    CefRefPtr<CefClient> client = host ? host->GetClient() : nullptr;
    return dynamic_cast<BrowserClient*>(client.get());
  }

 private:
  CefRefPtr<HostApp> app_;
  bool started_ = false;
};

}  // namespace systest
