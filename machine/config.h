#pragma once
// How a machine is built: its adapter, screen, multitasker, FOSSIL, drives, clock and heap.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/clock.h"

namespace machine {

enum class VideoAdapter { Colour, Monochrome };
enum class Multitasker { None, Os2, DesqView, Windows };
// How the texts the BBS gives a program (its command line's names, its drop files) are read:
// UTF-8 where a text is valid UTF-8 with a byte from 80h up, or always one or the other.
enum class BbsTextCharset { Auto, Cp437, Utf8 };

struct MachineConfig {
  VideoAdapter adapter = VideoAdapter::Colour;
  int rows = 25;  // 25, 43 or 50 text rows
  // Windows lets a waiting program give its time slice back to the host.
  Multitasker multitasker = Multitasker::Windows;
  bool fossil_resident = false;
  // COM1..COM4 present in the BIOS data area (I/O base 3F8h, 2F8h, 3E8h, 2E8h).
  std::array<bool, 4> com_present{true, true, false, false};
  // A NATTERBY_COMn setting says what the port is (none and absent included): a line the BBS
  // hands over is not put there.
  std::array<bool, 4> com_set{};
  // Host folder for each drive letter A..Z; empty means no such drive. C: is the host root.
  std::array<std::string, 26> drives{};
  // Host folder the program starts in; empty means the host's working directory.
  std::string start_directory;
  // A virtual clock starting at this moment; the host's clock when empty.
  std::optional<CivilTime> virtual_start;
  // Bytes of heap the program may draw on.
  uint32_t heap_bytes = 0x60000;
  // The DOS environment, "NAME=value" each; once the DOS block holds it, the machine lets
  // this copy go.
  std::vector<std::string> environment;
  // The running program's path as DOS shows it, and its arguments.
  std::string program_path = "C:\\NATTERBY.EXE";
  // The program's host path; when set, the DOS path above is derived from it.
  std::string program_host_path;
  std::vector<std::string> arguments;
  BbsTextCharset bbs_text_charset = BbsTextCharset::Auto;

  MachineConfig() {
#if defined(_WIN32)
    // Each drive letter is the Windows drive of that letter, "/C:" being C:\ as host paths
    // are written there (host/win32/win32_handles.h).
    for (std::size_t i = 0; i < drives.size(); ++i) {
      drives.at(i) = std::string("/") + static_cast<char>('A' + i) + ":";
    }
#else
    drives[2] = "/";
#endif
  }
};

}  // namespace machine
