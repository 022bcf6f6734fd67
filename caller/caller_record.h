#pragma once
// Everything the door knows about its one caller.

#include <cstdint>
#include <string>
#include <string_view>

namespace caller {

// Text fields hold at most 79 characters; longer values are cut.
inline constexpr std::size_t kFieldLimit = 79;

// How the caller reaches the door when the BBS hands its line over: nothing to take (a local
// call, or a port a NATTERBY_COMn setting gives), a serial device or a telnet socket.
enum CommKind : uint8_t { CommNone = 0, CommSerial = 1, CommTelnet = 2 };

struct CallerRecord {
  int16_t ComPort = 0;  // 1 = COM1 ...; 0 = the caller is at the local keyboard
  int16_t Node = 0;
  int16_t AccessLevel = 0;
  int32_t Baud = 0;
  std::string UserName;
  std::string Alias;
  std::string Location;
  std::string HomePhone;
  std::string DataPhone;
  std::string Password;
  int32_t TimeLeftSecs = 0;
  int32_t TimeLeftMins = 0;
  // The line the BBS opened for the door and left on a descriptor (DOOR32.SYS).
  uint8_t CommType = CommNone;
  int32_t CommHandle = 0;
};

inline std::string CutField(std::string_view text) {
  return std::string(text.substr(0, kFieldLimit));
}

}  // namespace caller
