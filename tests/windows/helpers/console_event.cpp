// A test's stand-in for what sends a door a console control event on Windows: it starts the
// command line after its first two arguments in a process group of its own on its console,
// waits until the file READY exists, sends EVENT (break, or c to the whole console) and ends
// with the command's exit code; 99 when it cannot.
//
//   console_event READY EVENT PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kCannot = 99;
constexpr DWORD kReadyWaitMs = 120000;
constexpr DWORD kLookMs = 50;

// The arguments from the third on, quoted as CreateProcess's command line takes them.
std::wstring command_line(int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 3; i < argc; ++i) {
    if (!line.empty()) line += L' ';
    line += L'"';
    line += argv[i];
    line += L'"';
  }
  return line;
}

// The event reaches this helper too: it waits on for the command's end.
BOOL WINAPI keep_on(DWORD /*event*/) {
  return TRUE;
}

int fail(const char* what) {
  (void)std::fprintf(stderr, "console_event: %s failed: error %lu\n", what, ::GetLastError());
  return kCannot;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    (void)std::fprintf(stderr, "usage: console_event READY break|c PROGRAM [ARGUMENTS...]\n");
    return kCannot;
  }
  // The event goes through a console: one of its own when it was started with none.
  DWORD mode = 0;
  if (::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) == 0) {
    (void)::FreeConsole();
    if (::AllocConsole() == 0) return fail("AllocConsole");
  }
  std::wstring line = command_line(argc, argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  (void)::SetConsoleCtrlHandler(keep_on, TRUE);
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &child) == 0) {
    return fail("CreateProcess");
  }
  for (DWORD waited = 0; ::GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES;
       waited += kLookMs) {
    if (waited > kReadyWaitMs || ::WaitForSingleObject(child.hProcess, kLookMs) == WAIT_OBJECT_0) {
      (void)std::fprintf(stderr, "console_event: the command was never ready\n");
      return kCannot;
    }
  }
  const bool brk = std::wcscmp(argv[2], L"break") == 0;
  if (::GenerateConsoleCtrlEvent(brk ? CTRL_BREAK_EVENT : CTRL_C_EVENT, 0) == 0) {
    return fail("GenerateConsoleCtrlEvent");
  }
  (void)::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = kCannot;
  (void)::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return static_cast<int>(code);
}
