// Headless browsers on Windows live in real top-level Win32 windows: a
// registered window class, the title, style and position the runtime was
// given, the class icon the system sets, and the close button (WM_CLOSE)
// routed to the browser. The headless loop dispatches the windows' messages
// while it waits for work (WaitForWork), so CefRunMessageLoop is the thread's
// Win32 message loop.
// <windows.h> must come first: the other Windows headers build on it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/RuntimeCore.h"
#include "headless/HeadlessWindow.h"

namespace quorel::runtime::headless {
namespace {

constexpr wchar_t kClassName[] = L"QuorelBrowserWindow";

// Set by WakeUiThread, waited for with the thread's messages.
HANDLE WakeEvent() {
  static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? std::size_t(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr,
                        nullptr);
  }
  return text;
}

// The pixel widths of the images of the icon group an icon was loaded from,
// read from the module's resources; empty when the icon names no group.
std::vector<int> IconGroupSizes(HICON icon) {
  std::vector<int> sizes;
  ICONINFOEXW info{};
  info.cbSize = sizeof info;
  if (!icon || !GetIconInfoExW(icon, &info)) return sizes;
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.wResID == 0) return sizes;
  HMODULE module = info.szModName[0] ? GetModuleHandleW(info.szModName) : nullptr;
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(info.wResID), MAKEINTRESOURCEW(14));
  if (!found) return sizes;
  const DWORD size = SizeofResource(module, found);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  // GRPICONDIR: reserved, type, count (16 bits each), then 14-byte entries
  // whose first byte is the width (0 meaning 256).
  if (!bytes || size < 6) return sizes;
  const unsigned count = bytes[4] | (bytes[5] << 8);
  for (unsigned i = 0; i < count && 6 + 14 * (i + 1) <= size; ++i) {
    const unsigned width = bytes[6 + 14 * i];
    sizes.push_back(width == 0 ? 256 : int(width));
  }
  return sizes;
}

// The size of the image an icon handle itself holds.
int IconImageWidth(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  HBITMAP source = info.hbmColor ? info.hbmColor : info.hbmMask;
  int width = 0;
  if (source && GetObjectW(source, sizeof bitmap, &bitmap)) width = bitmap.bmWidth;
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return width;
}

class Win32Window : public HeadlessWindow {
 public:
  explicit Win32Window(BrowserImpl& browser) : browser_(browser) {}
  ~Win32Window() override { Destroy(); }

  bool Create(const CefWindowInfo& info) {
    if (!RegisterClassOnce()) return false;
    const std::wstring title = info.window_name.ToWString();
    window_ = CreateWindowExW(info.ex_style, kClassName, title.c_str(), info.style, info.x, info.y,
                              info.width, info.height, info.parent_window, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!window_) {
      std::fprintf(stderr, "runtime: CreateWindowExW failed (error %lu)\n", GetLastError());
    }
    return window_ != nullptr;
  }

  HWND Handle() override { return window_; }

  WindowState State() const override {
    WindowState state;
    if (!window_) return state;
    const int length = GetWindowTextLengthW(window_);
    std::wstring title(std::size_t(length) + 1, L'\0');
    title.resize(std::size_t(GetWindowTextW(window_, title.data(), length + 1)));
    state.title = Utf8(title);
    state.style = DWORD(GetWindowLongW(window_, GWL_STYLE));
    state.exStyle = DWORD(GetWindowLongW(window_, GWL_EXSTYLE));
    RECT rect{};
    if (GetWindowRect(window_, &rect)) {
      state.x = rect.left;
      state.y = rect.top;
      state.width = rect.right - rect.left;
      state.height = rect.bottom - rect.top;
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
      const RECT& area = monitor.rcMonitor;
      state.fullscreen = !(state.style & (WS_CAPTION | WS_THICKFRAME)) && rect.left == area.left &&
                         rect.top == area.top && rect.right == area.right &&
                         rect.bottom == area.bottom;
    }
    state.icon = reinterpret_cast<HICON>(GetClassLongPtrW(window_, GCLP_HICON));
    state.iconSizes = IconGroupSizes(state.icon);
    state.iconImageWidth = IconImageWidth(state.icon);
    return state;
  }

  void PressClose() override {
    // As the close button does: the window procedure gets WM_CLOSE.
    if (window_) SendMessageW(window_, WM_CLOSE, 0, 0);
  }

  void Destroy() override {
    if (!window_) return;
    HWND window = window_;
    window_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }

 private:
  static bool RegisterClassOnce() {
    static const ATOM atom = [] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = &Win32Window::Procedure;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
      windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      windowClass.lpszClassName = kClassName;
      return RegisterClassExW(&windowClass);
    }();
    return atom != 0;
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_CLOSE) {
      // The browser decides (DoClose, OnBeforeClose); the core destroys the
      // window through Destroy once it is closed.
      if (self) EngineRequestClose(self->browser_);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  BrowserImpl& browser_;
  HWND window_ = nullptr;
};

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

std::unique_ptr<HeadlessWindow> MakeHeadlessWindow(BrowserImpl& browser,
                                                   const CefWindowInfo& windowInfo) {
  auto window = std::make_unique<Win32Window>(browser);
  if (!window->Create(windowInfo)) return nullptr;
  return window;
}

void WaitForWork(std::unique_lock<std::mutex>& lock, std::condition_variable& /*wake*/,
                 const std::function<bool()>& ready) {
  HANDLE event = WakeEvent();
  while (!ready()) {
    lock.unlock();
    // Posted work sets the event; window messages wake the wait as well.
    MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    PumpMessages();
    lock.lock();
  }
}

void WakeUiThread() {
  SetEvent(WakeEvent());
}

}  // namespace quorel::runtime::headless
