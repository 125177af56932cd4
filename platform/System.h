#pragma once
// Facts about the running program that only the operating system knows.
#include <string>

namespace pellmoray {

/// Full path of the running executable.
std::string ExecutablePath();
/// The path separator of file names on this system.
char PathSeparator();
/// Name of the operating system family, for the product title ("Linux" from uname).
std::string SystemPlatformName();
/// A value of the executable's version information ("ProductName", "ProductVersion",
/// "FileVersion", ...), or an empty text.
std::string ReadVersionValue(const std::string& name);
/// The text as a terminal or the system's journal shows it: UTF-8 on Linux, the program's
/// own code page on Windows.
std::string TerminalText(const std::string& text);
/// Lets the switches that only tell (CHECK, HELP, VERSION) reach whoever started the program:
/// a standard output or error stream that is open already (a terminal, a pipe, a file)
/// stays as it is; on Windows one that is missing, as in a program without a console of its
/// own, goes to the console of the command prompt that started the program, if any.
void ConnectStandardOutput();
/// Writes the text to standard output or standard error at once, as the system writes text
/// (CR LF line ends on Windows); nothing when the stream is closed.
void WriteStandardOutput(const std::string& text);
void WriteStandardError(const std::string& text);
/// MD5 digest (RFC 1321) of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& bytes);

}  // namespace pellmoray
