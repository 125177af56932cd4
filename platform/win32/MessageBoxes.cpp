#include "platform/win32/MessageBoxes.h"

#include <windows.h>

#include <utility>

namespace pellmoray {

namespace {

MessageBoxSink& Sink() {
  static MessageBoxSink sink;
  return sink;
}

void Show(const std::string& title, const std::string& text, unsigned style) {
  if (Sink()) {
    Sink()(title, text, style);
    return;
  }
  // No owner window: the program has none, and the box must not wait for one.
  MessageBoxA(nullptr, text.c_str(), title.c_str(), style);
}

}  // namespace

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink) {
  return std::exchange(Sink(), std::move(sink));
}

void ShowErrorBox(const std::string& title, const std::string& text) {
  Show(title, text, MB_OK | MB_ICONERROR);
}

void ShowInformationBox(const std::string& text) {
  Show("Information", text, MB_OK | MB_ICONINFORMATION);
}

}  // namespace pellmoray
