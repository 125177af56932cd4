#pragma once
// The message boxes of installation and removal: the program's only window.
#include <functional>
#include <string>

namespace pellmoray {

/// Where a box goes instead of the desktop: title, text and the box's style flags.
using MessageBoxSink =
    std::function<void(const std::string& title, const std::string& text, unsigned style)>;

/// Sends the boxes to sink instead of the desktop, where a test cannot answer them; an empty
/// sink brings the desktop back. Returns the sink it replaces.
MessageBoxSink SetMessageBoxSink(MessageBoxSink sink);

/// An error box with an "OK" button.
void ShowErrorBox(const std::string& title, const std::string& text);
/// The box "Information" with an "OK" button.
void ShowInformationBox(const std::string& text);

}  // namespace pellmoray
