// BrowserClient's storage commands: one Steam Cloud file per key, named
// "store" + key, holding the key, a line feed and the value.
#include <windows.h>

#include <string>
#include <vector>

#include "bridge/QueryProtocol.h"
#include "client/BrowserClient.h"
#include "common/CefStrings.h"
#include "runtime/Thread.h"

namespace {

constexpr char kFilePrefix[] = "store";

void Fail(const CefRefPtr<BrowserClient::Callback>& callback, const query::Failure& failure) {
  callback->Failure(failure.code, failure.text);
}

// Steam takes file names NUL-terminated, so a key holding a NUL byte would name
// the file of the key before it: such a key cannot be stored under its own name.
bool NameableToSteam(const std::string& key, const char* line) {
  if (key.find('\0') == std::string::npos) return true;
  OutputDebugStringA(line);
  return false;
}

}  // namespace

void BrowserClient::StorageGet(std::string request, CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  ISteamRemoteStorage* storage = SteamRemoteStorage();
  if (!storage) return Fail(callback, query::kSteamNotAvailable);

  const std::string key = request.substr(sizeof(query::kStorageGet) - 1);
  if (!NameableToSteam(key, "WinQuorel StorageGet error: the key holds a NUL byte; not read\n")) {
    return Fail(callback, query::kEmptyOrNotFound);
  }
  const std::string fileName = kFilePrefix + key;
  const int32 size = storage->GetFileSize(fileName.c_str());
  if (size <= 0) return Fail(callback, query::kEmptyOrNotFound);

  std::vector<char> buffer(static_cast<size_t>(size), '\0');
  const int32 read = storage->FileRead(fileName.c_str(), buffer.data(), size);
  // A short read is no stored value: answering it would let the game load a
  // cut save and write it back over the whole one.
  if (read != size) return Fail(callback, query::kFileReadFailed);

  const std::string content(buffer.data(), static_cast<size_t>(read));
  // The file holds the key, a line feed and the value; a key may itself hold line feeds, so
  // the value starts after the key when the file starts with it, else after the first one.
  const std::string keyLine = key + "\n";
  if (content.compare(0, keyLine.size(), keyLine) == 0) {
    return callback->Success(FromUtf8(content.substr(keyLine.size())));
  }
  const size_t lineFeed = content.find('\n');
  if (lineFeed == std::string::npos) {
    callback->Success(CefString());
  } else {
    callback->Success(FromUtf8(content.substr(lineFeed + 1)));
  }
}

void BrowserClient::StorageSet(std::string request, CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  ISteamRemoteStorage* storage = SteamRemoteStorage();
  if (!storage) return Fail(callback, query::kSteamNotAvailable);

  const std::string argument = request.substr(sizeof(query::kStorageSet) - 1);
  const size_t blank = argument.find(' ');
  if (blank == std::string::npos) return Fail(callback, query::kNoBlank);

  const std::string key = argument.substr(0, blank);
  if (!NameableToSteam(key, "WinQuorel StorageSet error: the key holds a NUL byte; not stored\n")) {
    return Fail(callback, query::kFileWriteFailed);
  }
  const std::string value = argument.substr(blank + 1);
  const std::string content = key + "\n" + value;
  const std::string fileName = kFilePrefix + key;
  if (content.size() > static_cast<size_t>(INT32_MAX) ||
      !storage->FileWrite(fileName.c_str(), content.data(), static_cast<int32>(content.size()))) {
    return Fail(callback, query::kFileWriteFailed);
  }
  callback->Success(CefString());
}

void BrowserClient::StorageRemove(std::string request, CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  ISteamRemoteStorage* storage = SteamRemoteStorage();
  if (!storage) return Fail(callback, query::kSteamNotAvailable);

  const std::string key = request.substr(sizeof(query::kStorageRemove) - 1);
  if (!NameableToSteam(key,
                       "WinQuorel StorageRemove error: the key holds a NUL byte; not deleted\n")) {
    return Fail(callback, query::kFileDeleteFailed);
  }
  const std::string fileName = kFilePrefix + key;
  if (!storage->FileDelete(fileName.c_str())) return Fail(callback, query::kFileDeleteFailed);
  callback->Success(CefString());
}
