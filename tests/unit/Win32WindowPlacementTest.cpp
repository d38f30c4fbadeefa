/*
 * Checks how Win32 style, position and placement calls become requests to show a window maximized,
 * restored, fullscreen or framed. RecordingWindow reports a fixed monitor and logs each request,
 * so a test can also see that nothing was asked for. Fullscreen has no call of its own: it follows
 * from a borderless style together with a SetWindowPos that covers the monitor, and it ends with
 * another rectangle or a restored placement.
 */
#include <quorel/win32_window.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A window whose toolkit records what it was asked to show.
class RecordingWindow : public HWND__ {
 public:
  RecordingWindow() { style = WS_OVERLAPPEDWINDOW | WS_VISIBLE; }
  void SetIcon(HICON) override {}
  // The monitor is 1280 by 800 but starts at x = 100, so a window at 0 with the right size doesn't
  // cover it, while 100 + 1280 = 1380 does.
  RECT MonitorArea() const override { return RECT{100, 0, 1380, 800}; }
  void ShowMaximized(bool maximized) override {
    // The base keeps the maximized state that GetWindowPlacement reports later; without this call
    // only the log would change.
    HWND__::ShowMaximized(maximized);
    shown.push_back(maximized ? "maximized" : "restored");
  }
  void ShowFullscreen(bool on) override { shown.push_back(on ? "fullscreen" : "framed"); }
  std::vector<std::string> shown;
};

MONITORINFO MonitorOf(HWND window) {
  MONITORINFO info{};
  // GetMonitorInfoW refuses a structure whose size isn't set.
  info.cbSize = sizeof info;
  EXPECT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info));
  return info;
}

TEST(Win32WindowPlacement, BorderlessWindowOverItsMonitorIsFullscreen) {
  RecordingWindow window;
  const RECT area = MonitorOf(&window).rcMonitor;
  EXPECT_EQ(area.left, 100);
  EXPECT_EQ(area.right, 1380);

  // A framed window over the monitor stays framed; so does a borderless one
  // elsewhere, or one whose move or size is not asked for.
  EXPECT_TRUE(SetWindowPos(&window, HWND_TOP, 100, 0, 1280, 800, SWP_FRAMECHANGED));
  // SetWindowLongW returns the old style. Dropping the frame shows nothing by itself; the next
  // fitting SetWindowPos does.
  EXPECT_EQ(SetWindowLongW(&window, GWL_STYLE, WS_VISIBLE), WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  EXPECT_EQ(GetWindowLongW(&window, GWL_STYLE), WS_VISIBLE);
  EXPECT_TRUE(SetWindowPos(&window, HWND_TOP, 0, 0, 1280, 800, SWP_FRAMECHANGED));
  EXPECT_TRUE(SetWindowPos(&window, HWND_TOP, 100, 0, 1280, 800, SWP_NOMOVE));
  EXPECT_TRUE(window.shown.empty());
  EXPECT_TRUE(SetWindowPos(&window, HWND_TOP, 100, 0, 1280, 800, SWP_FRAMECHANGED));
  EXPECT_EQ(window.shown, std::vector<std::string>{"fullscreen"});
  // Again: nothing new to show. Another rectangle ends it.
  EXPECT_TRUE(SetWindowPos(&window, HWND_TOP, 100, 0, 1280, 800, SWP_FRAMECHANGED));
  EXPECT_TRUE(SetWindowPos(&window, HWND_TOP, 100, 0, 640, 400, 0));
  EXPECT_EQ(window.shown, (std::vector<std::string>{"fullscreen", "framed"}));
}

TEST(Win32WindowPlacement, PlacementKeepsTheShowCommandAndEndsFullscreen) {
  RecordingWindow window;
  window.ShowMaximized(true);
  // Drops the "maximized" entry of the setup, so the log holds only what the calls below cause.
  window.shown.clear();
  WINDOWPLACEMENT placement{};
  ASSERT_TRUE(GetWindowPlacement(&window, &placement));
  EXPECT_EQ(placement.length, sizeof placement);
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));

  SetWindowLongW(&window, GWL_STYLE, WS_VISIBLE);
  SetWindowPos(&window, HWND_TOP, 100, 0, 1280, 800, SWP_FRAMECHANGED);
  // The window is still maximized underneath, so only "framed" is added and no second "maximized".
  ASSERT_TRUE(SetWindowPlacement(&window, &placement));
  EXPECT_EQ(window.shown, (std::vector<std::string>{"fullscreen", "framed"}));
  // The style's WS_MAXIMIZE follows the placement's show command.
  EXPECT_EQ(GetWindowLongW(&window, GWL_STYLE), WS_VISIBLE | WS_MAXIMIZE);

  // Now the show command differs from the window's state, which adds "restored" and clears
  // WS_MAXIMIZE.
  placement.showCmd = SW_SHOWNORMAL;
  ASSERT_TRUE(SetWindowPlacement(&window, &placement));
  EXPECT_EQ(window.shown, (std::vector<std::string>{"fullscreen", "framed", "restored"}));
  EXPECT_EQ(GetWindowLongW(&window, GWL_STYLE), WS_VISIBLE);
}

TEST(Win32WindowPlacement, BadArgumentsAreRefused) {
  RecordingWindow window;
  WINDOWPLACEMENT placement{};
  placement.showCmd = SW_SHOWMAXIMIZED;
  EXPECT_FALSE(SetWindowPlacement(&window, &placement));  // length not set
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(window.shown.empty());

  EXPECT_EQ(GetWindowLongW(&window, -21), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(SetWindowLongW(&window, -21, 1), 0);
  // The refused index must leave the style as the constructor set it.
  EXPECT_EQ(GetWindowLongW(&window, GWL_STYLE), WS_OVERLAPPEDWINDOW | WS_VISIBLE);

  struct NullCall {
    const char* name;
    BOOL result;
  };
  // The calls run in order while the array is filled, so the error checked after the loop is the
  // one left by SetWindowPos.
  const NullCall calls[] = {
      {"GetWindowPlacement", GetWindowPlacement(nullptr, &placement)},
      {"SetWindowPlacement", SetWindowPlacement(nullptr, &placement)},
      {"SetWindowPos", SetWindowPos(nullptr, HWND_TOP, 0, 0, 1, 1, 0)},
  };
  for (const NullCall& call : calls) EXPECT_FALSE(call.result) << call.name;
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONEAREST), nullptr);

  MONITORINFO info{};
  EXPECT_FALSE(GetMonitorInfoW(MonitorFromWindow(&window, 0), &info));  // cbSize not set
  EXPECT_FALSE(GetMonitorInfoW(nullptr, &info));
}

}  // namespace
