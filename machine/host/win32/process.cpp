// Child programs on Windows: the sysop's shell (COMSPEC, by default cmd.exe) and the page
// alert command, started with CreateProcess.
//
// A child inherits no handle at all (bInheritHandles is FALSE): a console child reaches the
// sysop's console through its own console handles, and the caller's socket, handed to the
// door inheritable by the BBS, never reaches it. Each child runs in a job object that kills
// what is left of it when its handle closes, so its own children end with it, and with the
// door: a door ended by TerminateProcess runs no code of its own, and the system closes the
// job's handle.
#include <windows.h>

#include <thread>

#include "machine/host/page_alert.h"
#include "machine/host/process_runner.h"
#include "machine/host/win32/win32_handles.h"

namespace machine::host {
namespace {

// How long a child that a signal should end has before the job kills it.
constexpr DWORD kGraceMs = 2000;

// One argument as the C run-time's parser reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring command_line(const std::vector<std::string>& args) {
  std::wstring line;
  for (const auto& a : args) {
    if (!line.empty()) line += L' ';
    line += quoted(win32::widen(a));
  }
  return line;
}

// "NAME=value\0...\0\0", sorted as Windows wants it.
std::wstring environment_block(const std::vector<std::string>& environment) {
  std::vector<std::wstring> vars;
  vars.reserve(environment.size());
  for (const auto& e : environment) vars.push_back(win32::widen(e));
  std::sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const auto& v : vars) {
    block += v;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

win32::UniqueHandle make_job(bool kill_on_close) {
  win32::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && kill_on_close) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return job;
}

struct Started {
  win32::UniqueHandle process;
  win32::UniqueHandle job;
  DWORD error = 0;
};

// Starts path suspended, puts it in its job, then lets it run.
Started start(const std::string& path, const std::vector<std::string>& args,
              const std::vector<std::string>& environment, const std::string& cwd, bool on_console,
              bool kill_on_close) {
  Started s;
  s.job = make_job(kill_on_close);
  std::wstring line = command_line(args);
  std::wstring env = environment_block(environment);
  const std::wstring folder = cwd.empty() ? std::wstring() : win32::system_path(cwd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      (on_console ? 0 : DETACHED_PROCESS) | CREATE_NEW_PROCESS_GROUP;
  if (::CreateProcessW(win32::widen(path).c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                       env.data(), folder.empty() ? nullptr : folder.c_str(), &si, &pi) == 0) {
    s.error = ::GetLastError();
    return s;
  }
  if (s.job.valid()) ::AssignProcessToJobObject(s.job.get(), pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  s.process.reset(pi.hProcess);
  return s;
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_BAD_EXE_FORMAT:
      return ENOEXEC;
    default:
      return EINVAL;
  }
}

bool has_program_extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "exe" || ext == "com" || ext == "bat" || ext == "cmd";
}

std::string lookup(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && ::_strnicmp(entry.c_str(), name.c_str(), name.size()) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// The page command's program: as given when it names a folder, else found on PATH (.exe
// added where it has no extension).
std::string find_program(const std::string& name, const std::vector<std::string>& environment) {
  const auto runnable = [](std::string p) -> std::string {
    if (is_executable(p)) return p;
    if (!has_program_extension(p) && is_executable(p + ".exe")) return p + ".exe";
    return {};
  };
  if (name.find_first_of("/\\") != std::string::npos) return runnable(name);
  const std::string path = lookup(environment, "PATH");
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t cut = std::min(path.find(';', from), path.size());
    const std::string folder = path.substr(from, cut - from);
    if (!folder.empty()) {
      if (auto found = runnable(folder + "\\" + name); !found.empty()) return found;
    }
    from = cut + 1;
  }
  return {};
}

class PageAlert final : public DoorStatusWatcher {
 public:
  explicit PageAlert(PageAlertOptions options) : options_(std::move(options)) {}

  void door_status_changed(const DoorStatus& status, DoorEvent event) override {
    if (event != DoorEvent::PageStarted || options_.command.empty()) return;
    const std::string path = find_program(options_.command.front(), options_.environment);
    if (path.empty()) {
      say("NATTERBY_PAGE_COMMAND: '" + options_.command.front() + "' cannot be run (not found)");
      return;
    }
    // Not in a job that ends with the door: an alert may outlive a short call. Its own job
    // ends its whole tree at the time limit, which a thread of the door's keeps.
    Started s = start(path, options_.command, page_alert_environment(options_.environment, status),
                      {}, false, false);
    if (!s.process.valid()) {
      say("NATTERBY_PAGE_COMMAND: cannot start it: " + win32::error_text(s.error));
      return;
    }
    const auto limit_ms =
        static_cast<DWORD>(std::max<int64_t>(1, options_.time_limit.count()) * 1000);
    std::thread([process = std::move(s.process), job = std::move(s.job), limit_ms] {
      if (::WaitForSingleObject(process.get(), limit_ms) == WAIT_TIMEOUT && job.valid()) {
        ::TerminateJobObject(job.get(), 1);
      }
    }).detach();
  }

 private:
  void say(const std::string& line) const {
    if (options_.log) options_.log(line);
  }
  PageAlertOptions options_;
};

}  // namespace

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::string& cwd,
                          const std::optional<ChildTerminal>& terminal, SignalWatcher* signals) {
  ProcessResult result;
  // A DOS path to the program has been made a host path: the system wants its own form.
  const std::string program = win32::narrow(win32::system_path(path));
  Started s =
      start(program.empty() ? path : program, args, environment, cwd, terminal.has_value(), true);
  if (!s.process.valid()) {
    result.start_errno = errno_of(s.error);
    return result;
  }
  result.started = true;
  HANDLE waits[2] = {s.process.get(), nullptr};
  DWORD count = 1;
  if (signals != nullptr && signals->wake_fd() >= 0) {
    waits[1] = win32::wake_as_handle(signals->wake_fd());
    count = 2;
  }
  for (;;) {
    const DWORD r = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) break;
    if (signals != nullptr && signals->end_code()) {
      // The run ends: the child has its grace, then the job ends it and all it started.
      if (::WaitForSingleObject(s.process.get(), kGraceMs) == WAIT_TIMEOUT) {
        ::TerminateJobObject(s.job.get(), 1);
        ::WaitForSingleObject(s.process.get(), INFINITE);
      }
      break;
    }
    if (signals != nullptr) (void)signals->take_breaks();  // the child's own Ctrl-C
    count = 1;  // a break for the child: the door waits for it alone from here
  }
  DWORD code = 0;
  ::GetExitCodeProcess(s.process.get(), &code);
  result.exit_code = static_cast<int>(code & 0xFF);
  return result;
}

ChildTerminal without_lines(ChildTerminal terminal, std::span<const int> /*line_fds*/) {
  return terminal;  // a child inherits no handle: a line's never reaches it
}

bool path_exists(const std::string& path) {
  return ::GetFileAttributesW(win32::system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_executable(const std::string& path) {
  const std::wstring p = path.starts_with("/") ? win32::system_path(path) : win32::widen(path);
  const DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         has_program_extension(path);
}

std::string host_shell() {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT n = ::GetSystemDirectoryW(folder.data(), MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "/C:/Windows/System32/cmd.exe";
  folder.resize(n);
  return win32::host_path_of(folder + L"\\cmd.exe");
}

std::unique_ptr<DoorStatusWatcher> make_page_alert(PageAlertOptions options) {
  return std::make_unique<PageAlert>(std::move(options));
}

}  // namespace machine::host
