#pragma once
// The display files' commands: the code byte after a 15h lead. A parameter command reads the
// bytes after it up to a line end, or up to a space that is not its first byte; every other
// command acts at once. A code not listed here does nothing, and both its bytes are dropped.

#include <cstdint>

namespace term {

enum class DisplayCode : uint8_t {
  HomePhone = 0x01,  // the caller's fields, written
  Wait500Ms = 0x02,  // plain delays: no key, carrier or time checks meanwhile
  Stop = 0x03,
  Node = 0x04,
  Password = 0x05,
  Location = 0x06,
  UserName = 0x07,
  ComPort = 0x08,
  AccessLevel = 0x09,
  Baud = 0x0A,
  DataPhone = 0x0B,
  WaitForKey = 0x0C,  // until a valid key, or any key while the any-key switch is on
  Date = 0x0D,        // MM/DD/YYYY
  MinutesLeft = 0x0E,
  Time = 0x0F,  // HH:MM:SS
  Wait250Ms = 0x10,
  Wait1000Ms = 0x11,
  ValidKeys = 0x12,  // parameter: the keys WaitForKey accepts
  AnyKeyOn = 0x13,
  AnyKeyOff = 0x14,
  ShowIfLastKey = 0x15,  // parameter: keys, one of which must be the last key
  LastKey = 0x16,
  Jump = 0x17,          // parameter: a position in the display text
  ShowIfFile = 0x18,    // parameter: a file that must exist
  ShowIfFolder = 0x19,  // parameter: a folder that must exist
  DeleteFile = 0x1A,    // parameter
  ShowIfKeyWaiting = 0x1B,
  FlushInput = 0x1C,
  RunProgram = 0x1D,  // parameter: program and arguments, "_" for a space
  InputLine = 0x1E,
  ShowIfTyped = 0x1F,  // parameter: what the typed line must be
  Return = 0x20,
  ShowFile = 0x21,  // parameter: a display file shown within this one
  Call = 0x22,      // parameter: as Jump, with the way back kept for Return
  MoreOn = 0x23,
  MoreOff = 0x24,
  Alias = 0x25,
  ShowIfSelector = 0x26,  // parameter: a number the selector must be
  SetSelector = 0x27,     // parameter: the selector's new number
  QueueRandomKey = 0x28,  // parameter: keys, one of which is queued at random
  QueueKeys = 0x29,       // parameter: keys queued, "|" for CR
  SaveCursor = 0x2A,
  RestoreCursor = 0x2B,
};

[[nodiscard]] constexpr bool TakesParameter(DisplayCode code) {
  switch (code) {
    case DisplayCode::ValidKeys:
    case DisplayCode::ShowIfLastKey:
    case DisplayCode::Jump:
    case DisplayCode::ShowIfFile:
    case DisplayCode::ShowIfFolder:
    case DisplayCode::DeleteFile:
    case DisplayCode::RunProgram:
    case DisplayCode::ShowIfTyped:
    case DisplayCode::ShowFile:
    case DisplayCode::Call:
    case DisplayCode::ShowIfSelector:
    case DisplayCode::SetSelector:
    case DisplayCode::QueueRandomKey:
    case DisplayCode::QueueKeys:
      return true;
    default:
      return false;
  }
}

}  // namespace term
