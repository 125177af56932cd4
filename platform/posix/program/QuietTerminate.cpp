// Linked into the program itself (not its libraries) when the C++ runtime is linked in:
// defining the runtime's terminate handler here keeps its default, which names the
// exception's type and so carries the whole symbol demangler, out of the executable.
#include <unistd.h>

#include <cstdlib>
#include <exception>

namespace {

[[noreturn]] void QuietTerminate() {
  static const char kText[] = "PellmorayD: terminate called\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  std::abort();
}

}  // namespace

namespace __cxxabiv1 {
// NOLINTNEXTLINE: the runtime's own name for the handler std::set_terminate replaces.
std::terminate_handler __terminate_handler = QuietTerminate;
}  // namespace __cxxabiv1
