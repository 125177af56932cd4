// Starts a program as a command prompt does and prints what reached the prompt's console
// and what reached a pipe: the stand-in for a person at the prompt in the end-to-end run.
//   console_capture console|pipe PROGRAM [ARGUMENT...]
// console: the program gets no standard handles, as a windowed program started from a
// prompt; pipe: its standard output and error are one pipe, as with "| more". Either way
// this tool's own console is there for the program to attach to.
// Output: "console:" and the console's non-blank lines, then "pipe:" and the pipe's bytes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kPatienceMs = 30000;
constexpr DWORD kPipeBytes = 64 * 1024;
constexpr SHORT kConsoleColumns = 250;

std::string CommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 2; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    line += '"' + std::string(argv[i]) + '"';
  }
  return line;
}

std::string ConsoleLines() {
  HANDLE screen =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
    return "(no console)\n";
  std::string text;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y && row < info.dwSize.Y; ++row) {
    std::string line(static_cast<std::size_t>(info.dwSize.X), ' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterA(screen, line.data(), static_cast<DWORD>(line.size()), {0, row},
                                &read);
    line.resize(read);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) text += line + "\n";
  }
  CloseHandle(screen);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "console") != 0 && std::strcmp(argv[1], "pipe") != 0)) {
    std::fprintf(stderr, "usage: console_capture console|pipe PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const bool toPipe = std::strcmp(argv[1], "pipe") == 0;
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) {
    std::fprintf(stderr, "no console: %lu\n", GetLastError());
    return 1;
  }
  // Wide enough that no line the program writes is wrapped.
  SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), {kConsoleColumns, 300});
  // A prompt passes a windowed program no handles of its console.
  for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
    SetStdHandle(stream, nullptr);

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE pipeRead = nullptr;
  HANDLE pipeWrite = nullptr;
  if (!CreatePipe(&pipeRead, &pipeWrite, &inheritable, kPipeBytes)) return 1;
  SetHandleInformation(pipeRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (toPipe) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = pipeWrite;
    startup.hStdError = pipeWrite;
  }
  PROCESS_INFORMATION process{};
  std::string command = CommandLine(argc, argv);
  if (!CreateProcessA(argv[2], command.data(), nullptr, nullptr, toPipe, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "cannot start %s: %lu\n", argv[2], GetLastError());
    return 1;
  }
  CloseHandle(pipeWrite);
  const bool ended = WaitForSingleObject(process.hProcess, kPatienceMs) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  std::string piped;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipeRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
    piped.append(buffer, got);
  const std::string out = "console:\n" + ConsoleLines() + "pipe:\n" + piped +
                          (ended ? "" : "(the program did not end)\n");
  DWORD written = 0;
  WriteFile(report, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended ? 0 : 1;
}
