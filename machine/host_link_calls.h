#pragma once
// The host link: a resident service through which a program tells the machine what the host
// needs to know of it, and asks what the host offers. It answers on the multiplex interrupt,
// int 2Fh with AH=D3h, like any resident program; see docs/host-link.md.
//
//   AL=00h  installation check: AL=FFh, BX=version (0100h), CX=4E42h ("NB")
//   AL=01h  phase: BL = DoorPhase
//   AL=02h  text: BL = DoorTextField, DS:SI = length-prefixed text (code page 437)
//   AL=03h  caller: BX = node, CX:DX = bits per second, DI = access level, SI bit 0 = local call
//   AL=04h  time left: CX:DX = seconds from now (signed)
//   AL=05h  a page starts (its reason set by AL=02h BL=3 before)
//   AL=06h  the page ended: BL = PageOutcome (1-8)
//   AL=07h  what the host offers: BX bit 0 = a child program gets the sysop's terminal
//   AL=08h  caller's line handed over by the BBS: BL = COM number (1-4), BH = LineHandoff,
//           CX = host descriptor
//   AL=09h  a finished line of chat: BL = ChatSide, DS:SI = length-prefixed text (code page 437)
//   AL=0Ah  the character set of COM port BL (1-4): AL = 0 code page 437, 1 UTF-8
//   AL=0Bh  keys that go ahead: DS:SI = length-prefixed scan codes of extended keys the
//           sysop's keyboard gives ahead of keys typed before them; ES:DI = the program's
//           handler for one of them, or Ctrl-Break, pressed while the machine holds the
//           program for a caller who takes no output (AL = the scan code, 0 for Ctrl-Break);
//           0:0 for none
//   AL=0Ch  the host ends the run (a signal from the BBS): ES:DI = the program's handler,
//           called with AX = the exit code before the machine ends the program; 0:0 for none
//   AL=0Dh  a text from the BBS (a name on the command line, a drop file's field): DS:SI =
//           length-prefixed text, put into code page 437 where it stands (NATTERBY_DROP_CHARSET);
//           AL = 1 when it was read as UTF-8, else 0
//   AL=0Eh  a problem for the sysop: BL = 0 a failure that ends the run at start, 1 a warning;
//           CX = the node the program serves (0 for none known); DS:SI = length-prefixed text
//           (code page 437). It goes to the system log and the sysop folder's record.
// Errors: CF set, AX = 0001h unknown function, 000Dh a value out of range, 0006h descriptor not
// open, 0055h the port already has a line (a NATTERBY_COMn setting wins), 001Fh the line could
// not be taken.

#include <cstdint>

namespace machine {

inline constexpr uint8_t kHostLinkId = 0xD3;  // AH of every call
inline constexpr uint16_t kHostLinkVersion = 0x0100;
inline constexpr uint16_t kHostLinkSignature = 0x4E42;

// The call in AL.
enum class HostLinkCall : uint8_t {
  InstallationCheck = 0x00,
  Phase = 0x01,
  Text = 0x02,
  Caller = 0x03,
  TimeLeft = 0x04,
  PageStarts = 0x05,
  PageEnded = 0x06,
  HostOffers = 0x07,
  LineHandedOver = 0x08,
  ChatLine = 0x09,
  LineCharset = 0x0A,
  PriorityKeys = 0x0B,
  EndRequestHandler = 0x0C,
  BbsText = 0x0D,
  Problem = 0x0E,
};

}  // namespace machine
