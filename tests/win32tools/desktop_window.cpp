// Shows one top-level window with the given title for the given number of seconds: the
// stand-in for the provider's desktop client in the end-to-end run.
//   desktop_window TITLE SECONDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: desktop_window TITLE SECONDS\n");
    return 2;
  }
  const UINT seconds = static_cast<UINT>(std::atoi(argv[2]));
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "PellmorayTestWindow";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, argv[1], WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "no window: %lu\n", GetLastError());
    return 1;
  }
  ShowWindow(window, SW_SHOWNORMAL);
  std::printf("window shown\n");
  std::fflush(stdout);
  const DWORD end = GetTickCount() + seconds * 1000;
  MSG message;
  // A message loop bounded by the deadline, so the window answers while it lives.
  while (GetTickCount() < end) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(50);
  }
  DestroyWindow(window);
  return 0;
}
