// Yardstick for the Windows footprint: a program that only waits on one timer, the way an
// idle service should, woken every 10 s.
#include <windows.h>

int main() {
  HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  LARGE_INTEGER due;
  due.QuadPart = -100000000LL;  // 10 s
  SetWaitableTimer(timer, &due, 10000, nullptr, nullptr, FALSE);
  for (int i = 0; i < 60; ++i) WaitForSingleObject(timer, INFINITE);
  return 0;
}
