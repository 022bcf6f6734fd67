#pragma once
// The kinds of line a NATTERBY_COMn setting puts on a port, one row each: the settings parser,
// the host set-up, the line factory (which holds each row's back-end, row for row) and README's
// words all read them, so a new line mode is one row here and its back-end.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace machine {

// What is attached to a COM port's far end.
enum class LineKind : uint8_t { None, TcpListen, TcpConnect, Stdio, Fd, Serial };

// What follows a line mode's word and its colon in a setting.
enum class LineArgument : uint8_t {
  None,        // nothing: the word alone
  Endpoint,    // [ADDR:]PORT, ADDR 127.0.0.1 when left out
  HostPort,    // HOST:PORT
  Descriptor,  // a descriptor number
  DevicePath,  // an absolute device path
};

// The host descriptors a line reads and writes.
enum class LineDescriptors : uint8_t {
  Own,     // descriptors it opens itself
  Stdio,   // the process's standard input and output
  Handed,  // a descriptor the BBS hands over, whose connection stays the BBS's at the end
};

// The exit codes a hang-up (SIGHUP) ends a run with: the caller's own hang-up is a lost
// carrier; any other is the BBS ending the door, 128 + the signal's number.
inline constexpr int kHangupLineLost = 3;
inline constexpr int kHangupSignalled = 128 + 1;

struct LineMode {
  LineKind kind = LineKind::None;
  const char* word = nullptr;   // as a setting names it, before the colon
  const char* forms = nullptr;  // the forms a setting gives, in README's words (Markdown)
  LineArgument argument = LineArgument::None;
  // The protocol when the setting names none; none where `,raw` and `,telnet` are refused.
  std::optional<bool> telnet;
  LineDescriptors descriptors = LineDescriptors::Own;
  // The exit code a hang-up ends the run with while this line is on the process's stdio.
  int hangup_exit_code = kHangupSignalled;
  const char* help = nullptr;  // README's paragraph on the mode (Markdown)
};

inline constexpr std::array<LineMode, 5> kLineModes{{
    {LineKind::TcpListen, "tcp-listen", "`tcp-listen:PORT`, `tcp-listen:ADDR:PORT`",
     LineArgument::Endpoint, true, LineDescriptors::Own, kHangupSignalled,
     "`tcp-listen:PORT` listens on 127.0.0.1 (`tcp-listen:ADDR:PORT` on another address, e.g. "
     "`0.0.0.0` or `[::1]`) and waits for one caller to connect before the door starts. "
     "Carrier is the connection; it is lost when the caller closes."},
    {LineKind::TcpConnect, "tcp", "`tcp:HOST:PORT`", LineArgument::HostPort, true,
     LineDescriptors::Own, kHangupSignalled, "`tcp:HOST:PORT` connects out to HOST at start-up."},
    {LineKind::Stdio, "stdio", "`stdio`", LineArgument::None, false, LineDescriptors::Stdio,
     kHangupLineLost,
     "`stdio` is the process's standard input and output, as a BBS runs a door on its stdio. "
     "Carrier lasts until end of file or hang-up; a terminal there is put in raw mode while the "
     "door runs and its hang-up ends the call rather than the process. The sysop's console is "
     "then served to `natterby-sysop` (`NATTERBY_CONSOLE=terminal` is refused), and the last "
     "screen's text is not written to standard error when standard error is the caller's line "
     "or the same terminal or socket."},
    {LineKind::Fd, "fd", "`fd:N`", LineArgument::Descriptor, true, LineDescriptors::Handed,
     kHangupLineLost,
     "`fd:N` is a descriptor the BBS hands over (an open socket). When the door ends it closes "
     "its copy and leaves the connection to the BBS."},
    {LineKind::Serial, "serial", "`serial:/dev/DEVICE`", LineArgument::DevicePath, std::nullopt,
     LineDescriptors::Own, kHangupSignalled,
     "`serial:/dev/ttyS0` is a serial port through termios: speed, data bits, parity and stop "
     "bits as the door programs the UART or the FOSSIL; DTR, RTS and break to the modem; "
     "carrier, CTS, DSR and RI from it. The device's settings come back when the door ends, and "
     "closing it never drops DTR, so the BBS keeps its caller. A device with no modem lines (a "
     "pty) counts as carrier, CTS and DSR always on."},
}};

// The row of kind; null for LineKind::None.
[[nodiscard]] const LineMode* line_mode(LineKind kind);

struct ComLine;
// Whether the line is the process's own standard input or output.
[[nodiscard]] bool line_uses_stdio(const ComLine& line);

// The accepted forms of a NATTERBY_COMn setting, for the settings table (Markdown).
[[nodiscard]] std::string line_setting_forms();
// README's list of the line modes, a "- " paragraph for each, wrapped at 100 columns.
[[nodiscard]] std::string line_modes_readme_list();

}  // namespace machine
