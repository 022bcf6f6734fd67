#pragma once
// A resident FOSSIL driver (revision 5) on int 14h. AH picks the function, DX the port
// (0 = COM1):
//
//   00h  set line from AL:  bits 7-5 speed  000 19200  001 38400  010 300  011 600
//                                           100 1200   101 2400   110 4800 111 9600
//                           bits 4-3 parity (01 odd, 11 even, else none)
//                           bit 2 two stop bits, bits 1-0 data bits - 5;  AX = status
//   01h  send AL, waiting for room;  AX = status
//   02h  receive into AL, waiting for a byte;  AH = 0
//   03h  status:  AH bit 0 data waiting, bit 5 room to send, bit 6 nothing left to send
//                 AL bit 3 always set, bits 4-7 CTS, DSR, RI, DCD
//   04h  activate port DX (raises DTR and RTS): AX = 1954h, BX = 051Bh (revision 5, highest
//        function 1Bh); DX = 00FFh answers without a port; an absent port does not answer
//   05h  deactivate   06h  DTR from AL (0 lower, 1 raise)
//   08h  flush output   09h  purge output   0Ah  purge input
//
// Any other function, or a port the machine does not have, leaves the registers alone. The
// driver hides the hardware: it talks to the host line directly, never to the UART's
// registers. Received bytes wait in the port's host queue, which the machine fills on every
// entry; output goes straight to the line, which queues it, so there is always room.

#include <cstdint>

#include "machine/line_device.h"

namespace machine {
class Machine;
struct Regs;
}  // namespace machine

namespace machine::bios {

// The line a FOSSIL line byte (function 00h) asks for.
[[nodiscard]] LineSettings decode_fossil_line_byte(uint8_t line_byte);

// Makes a FOSSIL resident on int 14h, owning COM1..COM4.
void install_fossil(Machine& m);

}  // namespace machine::bios
