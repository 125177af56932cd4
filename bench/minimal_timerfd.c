/* The floor of the footprint: one timerfd every 30 seconds, read in a blocking loop. */
#include <stdint.h>
#include <sys/timerfd.h>
#include <unistd.h>

int main(void) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return 1;
  const struct itimerspec every = {{30, 0}, {30, 0}};
  if (timerfd_settime(fd, 0, &every, NULL) != 0) return 1;
  for (;;) {
    uint64_t expirations;
    if (read(fd, &expirations, sizeof expirations) < 0) return 1;
  }
}
