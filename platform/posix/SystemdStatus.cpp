// The status text that `systemctl status` shows, sent by the same datagram protocol as
// readiness.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/Host.h"
#include "platform/System.h"
#include "platform/posix/SystemdUnit.h"

namespace pellmoray {
namespace {

// Enough for the longest event of the daemon with its address; a provider's message is cut.
constexpr std::size_t kLongestEvent = 200;

// "hh:mm", after "dd.mm. " when the date is wanted.
std::string ClockText(const std::tm& t, bool withDate) {
  char text[] = "dd.mm. hh:mm";
  const auto put = [&text](std::size_t at, int value) {
    text[at] = static_cast<char>('0' + value / 10 % 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  put(0, t.tm_mday);
  put(3, t.tm_mon + 1);
  put(7, t.tm_hour);
  put(10, t.tm_min);
  return withDate ? text : text + 7;
}

// The protocol separates its variables by line feeds: a provider's text must not start a
// variable of its own.
std::string OneLine(const std::string& text) {
  std::string line = text.substr(0, kLongestEvent);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return line;
}

class SystemdStatus : public IStatusDisplay {
 public:
  void ShowStatus(const std::string& event,
                  std::optional<std::uint32_t> nextRegistrationMs) override {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || socket[0] == '\0') return;
    const std::time_t now = std::time(nullptr);
    if (nextRegistrationMs) due_ = RegistrationDue(now, *nextRegistrationMs);
    // A lost status line is mended by the next one; the log file keeps the events.
    NotifyServiceManager("STATUS=" + StatusLine(event, due_, now));
  }

 private:
  std::time_t due_ = 0;  // when the next registration is due; 0: none is
};

}  // namespace

std::time_t RegistrationDue(std::time_t now, std::uint32_t nextRegistrationMs) {
  if (nextRegistrationMs == 0) return 0;
  // In 64 bits: the longest interval a server can grant would wrap the rounding in 32.
  return now + static_cast<std::time_t>((std::uint64_t{nextRegistrationMs} + 999u) / 1000u);
}

std::string StatusLine(const std::string& event, std::time_t due, std::time_t now) {
  std::string line = OneLine(event);
  std::tm today{};
  std::tm then{};
  if (due != 0 && localtime_r(&now, &today) != nullptr && localtime_r(&due, &then) != nullptr) {
    line +=
        "; n\xE4"
        "chste Aktualisierung ";
    line += ClockText(then, then.tm_yday != today.tm_yday || then.tm_year != today.tm_year);
  }
  return TerminalText(line);
}

std::unique_ptr<IStatusDisplay> NewStatusDisplay() {
  return std::make_unique<SystemdStatus>();
}

}  // namespace pellmoray
