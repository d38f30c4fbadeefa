// BrowserClient's storage commands: one Steam Cloud file per key, named
// "store" + key, holding the key, a line feed and the value.
#include <windows.h>

#include <string>
#include <string_view>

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

  // The value is answered from the bytes as read: a view of them, never a copy.
  std::string content(static_cast<size_t>(size), '\0');
  const int32 read = storage->FileRead(fileName.c_str(), content.data(), size);
  // A short read is no stored value: answering it would let the game load a
  // cut save and write it back over the whole one.
  if (read != size) return Fail(callback, query::kFileReadFailed);

  // The file holds the key, a line feed and the value; a key may itself hold line feeds, so
  // the value starts after the key when the file starts with it, else after the first one.
  const std::string_view bytes(content);
  if (bytes.size() > key.size() && bytes.compare(0, key.size(), key) == 0 &&
      bytes[key.size()] == '\n') {
    return callback->Success(FromUtf8(bytes.substr(key.size() + 1)));
  }
  const size_t lineFeed = bytes.find('\n');
  if (lineFeed == std::string_view::npos) {
    callback->Success(CefString());
  } else {
    callback->Success(FromUtf8(bytes.substr(lineFeed + 1)));
  }
}

void BrowserClient::StorageSet(std::string request, CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  ISteamRemoteStorage* storage = SteamRemoteStorage();
  if (!storage) return Fail(callback, query::kSteamNotAvailable);

  // Views of the request: the value is copied once, into the file's content.
  const std::string_view argument =
      std::string_view(request).substr(sizeof(query::kStorageSet) - 1);
  const size_t blank = argument.find(' ');
  if (blank == std::string_view::npos) return Fail(callback, query::kNoBlank);

  const std::string key(argument.substr(0, blank));
  if (!NameableToSteam(key, "WinQuorel StorageSet error: the key holds a NUL byte; not stored\n")) {
    return Fail(callback, query::kFileWriteFailed);
  }
  const std::string_view value = argument.substr(blank + 1);
  std::string content;
  content.reserve(key.size() + 1 + value.size());
  content.append(key).append(1, '\n').append(value);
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
