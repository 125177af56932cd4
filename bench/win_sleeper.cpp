// Yardstick for the Windows footprint: a program that only waits on one timer, woken every
// 10 s like the service's desktop-client check. The count of ticks (first argument, 60 by
// default) bounds its run; the benchmark stops it by its PID before then.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long ticks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  if (timer == nullptr) return 1;
  LARGE_INTEGER due;
  due.QuadPart = -100000000LL;  // 10 s, in 100-ns units, relative
  if (!SetWaitableTimer(timer, &due, 10000, nullptr, nullptr, FALSE)) return 1;
  for (long i = 0; i < ticks; ++i) WaitForSingleObject(timer, INFINITE);
  return 0;
}
